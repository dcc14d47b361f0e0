#pragma once

#include <optional>
#include <string>

// The white list holds fnmatch patterns, matched with backslash escapes off. A folder added to it
// is written as its path, with the pattern characters "[", "*" and "?" each in brackets, and "/*".
namespace WhiteListPattern
{
// The pattern that protects exactly this folder and what it holds.
std::string ofFolder(const std::string &folder);

// The folder a pattern names by its path, as ofFolder writes it (or the bare path, which names
// the folder as well); nullopt for a pattern that matches by wildcards.
std::optional<std::string> folderOf(const std::string &pattern);

// The folder the kernel finds now at the path a pattern names, when that is another path (a
// symbolic link or ".." on the way); nullopt when it is the same path, or when the pattern names
// no folder that can be reached.
std::optional<std::string> realFolderOf(const std::string &pattern);

// The same pattern for the real folder that the folder it names leads to; nullopt for a pattern
// that names no folder.
std::optional<std::string> leadingTo(const std::string &pattern, const std::string &realFolder);
}
