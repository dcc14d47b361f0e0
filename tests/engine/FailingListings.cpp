/*
 * Installs a listing-failure hook for the object's lifetime, matching each descriptor's physical
 * path against the map, and removes the hook on destruction.
 */
#include "FailingListings.h"

#include <cerrno>
#include <optional>

#include "DirectoryRecords.h"
#include "PhysicalPath.h"

FailingListings::FailingListings(std::map<std::string, int> readingOfFailure)
{
    DirectoryRecords::setFailureForTesting([failing = std::move(readingOfFailure)](int fd, int reading) {
        const std::optional<std::string> folder = physicalPathOfDescriptor(fd);
        const auto found = folder ? failing.find(*folder) : failing.end();
        return found != failing.end() && found->second == reading ? EIO : 0;
    });
}

FailingListings::~FailingListings()
{
    DirectoryRecords::setFailureForTesting(nullptr);
}
