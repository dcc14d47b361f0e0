#pragma once

#include <optional>
#include <string>

#include "TallowExport.h"

// The path with every symbolic link, "." and ".." resolved, as realpath(3) gives it; nullopt
// when the item cannot be reached. The kernel names the item it opened, so a deep path costs
// one lookup, where realpath reads each of its components as a possible link. errno tells why
// there is none; on the main thread a path on a share that does not answer gives ETIMEDOUT (see
// MountAnswers).
TALLOW_EXPORT std::optional<std::string> physicalPath(const std::string &path);
// The same on any thread: a lookup is given up after MountAnswers::answerTime (ETIMEDOUT), and not
// made at all where a share is known not to answer.
TALLOW_EXPORT std::optional<std::string> physicalPathWithinAnswerTime(const std::string &path);

// Whether the path leads to a folder, its links followed. On the main thread the look-up is given
// up after MountAnswers::answerTime (a share that does not answer holds no folder to choose).
TALLOW_EXPORT bool leadsToFolder(const std::string &path);

// The path the kernel names for an open item; nullopt without /proc, for an item outside this
// process's root, or for one removed meanwhile.
TALLOW_EXPORT std::optional<std::string> physicalPathOfDescriptor(int descriptor);
