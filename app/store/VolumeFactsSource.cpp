/*
 * Keeps one process-wide source of volume facts. A test may install its own under a mutex, and
 * current() returns that one or, when none is installed, a system source built on first use. The
 * system source passes each question on to VolumeFacts, VolumesFolders or MountAnswers.
 */
#include "VolumeFactsSource.h"

#include <mutex>

#include "MountAnswers.h"

namespace
{
std::mutex &sourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const VolumeFactsSource> &installedSource()
{
    static std::shared_ptr<const VolumeFactsSource> source;
    return source;
}
}

VolumeFactsSource::~VolumeFactsSource() = default;

std::shared_ptr<const VolumeFactsSource> VolumeFactsSource::current()
{
    // current() returns the shared_ptr by value, so a caller keeps its source alive even if
    // setCurrentForTesting swaps it out meanwhile.
    static const std::shared_ptr<const VolumeFactsSource> system = std::make_shared<SystemVolumeFactsSource>();
    std::lock_guard lock(sourceMutex());
    return installedSource() ? installedSource() : system;
}

void VolumeFactsSource::setCurrentForTesting(std::shared_ptr<const VolumeFactsSource> source)
{
    std::lock_guard lock(sourceMutex());
    installedSource() = std::move(source);
}

std::optional<VolumeFacts> SystemVolumeFactsSource::factsForPath(const std::string &path) const
{
    return VolumeFacts::forPath(path);
}

bool SystemVolumeFactsSource::probeNativeExtendedAttributes(const std::string &mountPoint) const
{
    // A mount that does not answer keeps nothing that can be read.
    return MountAnswers::ask<bool>(mountPoint, [mountPoint] { return VolumeFacts::probeNativeExtendedAttributes(mountPoint); })
        .value_or(false);
}

VolumeLocation SystemVolumeFactsSource::locate(const std::string &path) const
{
    return VolumesFolders::locate(path);
}
