#include "PhysicalPath.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

#include "FileDescriptor.h"
#include "MountAnswers.h"

namespace
{
std::optional<std::string> resolvedByComponents(const std::string &path)
{
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

std::optional<std::string> resolvedPath(const std::string &path)
{
    const FileDescriptor item(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!item.isValid())
        return std::nullopt;
    // Where the kernel's name is no path, ask component by component.
    if (std::optional<std::string> named = physicalPathOfDescriptor(item.get()))
        return named;
    return resolvedByComponents(path);
}

// The lookup with its errno, made where the caller's bound says: the caller gets the lookup's
// errno, or ETIMEDOUT for a share that does not answer.
using Resolution = std::pair<std::optional<std::string>, int>;

template<typename Bounded>
std::optional<std::string> resolvedWithin(const std::string &path, Bounded bounded)
{
    if (path.empty())
        return std::nullopt;
    const std::optional<Resolution> resolution = bounded(path, [path] {
        std::optional<std::string> resolved = resolvedPath(path);
        return Resolution(std::move(resolved), errno);
    });
    if (!resolution) {
        errno = ETIMEDOUT;
        return std::nullopt;
    }
    errno = resolution->second;
    return resolution->first;
}
}

std::optional<std::string> physicalPath(const std::string &path)
{
    // Each component is looked up: on the main thread, a share that does not answer must not
    // hold it up.
    return resolvedWithin(path, MountAnswers::reach<Resolution>);
}

std::optional<std::string> physicalPathWithinAnswerTime(const std::string &path)
{
    return resolvedWithin(path, MountAnswers::ask<Resolution>);
}

bool leadsToFolder(const std::string &path)
{
    return MountAnswers::reach<bool>(path, [path] {
               struct stat status;
               return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
           })
        .value_or(false);
}

std::optional<std::string> physicalPathOfDescriptor(int descriptor)
{
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return std::nullopt;
    const std::string_view name(target, static_cast<std::size_t>(length));
    if (name.front() != '/' || name.ends_with(" (deleted)"))
        return std::nullopt;
    return std::string(name);
}
