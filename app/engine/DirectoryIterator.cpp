/*
 * Lists one directory level into FSItemAndAttrs values by handing the open descriptor and the
 * iterator's reusable buffer to DirectoryRecords::read, which calls back once per entry with its
 * name and type. The path-taking entry point opens the directory and passes the descriptor to the
 * descriptor-taking one. That one rewinds first, so a descriptor listed before is read from its
 * start again. Folders whose entry is a mount root are left out, judged against the listed
 * directory's own device from fstat.
 */
#include "DirectoryIterator.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "DirectoryRecords.h"

namespace
{
constexpr std::size_t initialCapacity = 128;

// Whether the directory's entry is the root of another mount (a bind mount too).
bool isMountPoint(int directoryFd, dev_t directoryDevice, const std::string &name)
{
    struct statx extended;
    // AT_SYMLINK_NOFOLLOW and AT_NO_AUTOMOUNT keep the probe on the entry itself without setting
    // off an automount. A failing statx counts the entry as an ordinary folder, so it is listed.
    if (statx(directoryFd, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0, &extended) != 0)
        return false;
    // When the kernel reports the mount-root attribute, that is the answer, which also catches a
    // bind mount of the same device. Otherwise a device that differs from the listed directory's
    // means another mount.
    if (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return extended.stx_attributes & STATX_ATTR_MOUNT_ROOT;
    return makedev(extended.stx_dev_major, extended.stx_dev_minor) != directoryDevice;
}
}

DirectoryIterator::DirectoryIterator()
    : m_attrBuffer(new std::uint8_t[attrBufferSize])
{
}

std::vector<FSItemAndAttrs> DirectoryIterator::contentsOfDirectoryAtPath(const std::string &path)
{
    const FileDescriptor directory = DirectoryRecords::openDirectory(path);
    if (!directory.isValid()) {
        std::vector<FSItemAndAttrs> items;
        items.reserve(initialCapacity);
        return items;
    }
    return contentsOfDirectoryAt(directory.get(), path);
}

std::vector<FSItemAndAttrs> DirectoryIterator::contentsOfDirectoryAt(int directoryFd, const std::string &path,
                                                                     int *listingError)
{
    std::vector<FSItemAndAttrs> items;
    items.reserve(initialCapacity);
    struct stat directoryStatus;
    // fstat gives the device that mount points are compared with, and rewinding to offset 0 makes
    // a reused descriptor list from its start. If either fails, the result is an empty vector,
    // with errno as the listing error.
    if (fstat(directoryFd, &directoryStatus) != 0 || lseek(directoryFd, 0, SEEK_SET) != 0) {
        if (listingError)
            *listingError = errno;
        return items;
    }

    const int error = DirectoryRecords::read(directoryFd, m_attrBuffer.get(), attrBufferSize,
                                             [&](std::string_view name, unsigned char type) {
                                                 std::string entryName(name);
                                                 const bool isDirectory = type == DT_DIR;
                                                 // Only entries typed DT_DIR are probed, so the statx
                                                 // cost falls on folders alone. An entry reported as
                                                 // DT_UNKNOWN is kept without the check.
                                                 if (isDirectory && isMountPoint(directoryFd, directoryStatus.st_dev, entryName))
                                                     return;
                                                 items.push_back(FSItemAndAttrs::forEntry(path, std::move(entryName), isDirectory));
                                             });
    // Entries gathered before the failure stay in items and are still returned.
    if (error != 0) {
        std::printf("error: %d\n", error);
        std::fflush(stdout);
    }
    if (listingError)
        *listingError = error;
    return items;
}
