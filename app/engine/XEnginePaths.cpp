/*
 * Decides whether a folder is left out of cleaning and whether a path lies in the ignore or white
 * lists. The overloads differ only in where the volume's facts come from: shouldIgnoreVolumeWith
 * asks the volume facts source and the volume info call afresh for each path, while the WalkVolume
 * overloads use facts read once per volume. Those overloads share volumeDecides for the early
 * answers, then ask either a given white list or PathLists with its progress. volumeInfo is filled
 * in only once the volume's info is known, and is never cleared here.
 */
#include "XEngine.h"

#include "PackageExtensions.h"
#include "PathLists.h"
#include "VolumeFactsSource.h"
#include "WalkVolume.h"
#include "XTWStore.h"

bool XEngine::shouldIgnoreVolume(const URL &url, std::optional<TWVolumeInfo> &volumeInfo)
{
    // The store's white list is passed as a function, so it is read only if a list check is
    // actually reached.
    return shouldIgnoreVolumeWith(url, volumeInfo, XTWStore::whiteListInForce);
}

bool XEngine::shouldIgnoreVolume(const URL &url, std::optional<TWVolumeInfo> &volumeInfo,
                                 const std::vector<std::string> &whiteList)
{
    return shouldIgnoreVolumeWith(url, volumeInfo, [&whiteList] { return whiteList; });
}

bool XEngine::shouldIgnoreVolumeWith(const URL &url, std::optional<TWVolumeInfo> &volumeInfo,
                                     const std::function<std::vector<std::string>()> &whiteList)
{
    const std::optional<VolumeFacts> volume = VolumeFactsSource::current()->factsForPath(url.path());
    if (!volume || volume->isHidden || volume->isReadOnly)
        return true;
    // A URL whose package status cannot be read counts as a package and is ignored.
    if (url.value<bool>(URLValues::isPackageKey).value_or(true))
        return true;

    TWVolumeInfo info;
    // If the volume info cannot be read, the folder is cleaned and volumeInfo keeps whatever it
    // held before.
    if (CFUGetVolumeInfo(url.path(), &info) != 0)
        return false;
    volumeInfo = info;
    if (info.tarnwShouldIgnore())
        return true;
    if (info.fsCheckIgnoreList())
        return isInIgnoreList(url, whiteList());
    // Here a path found in the white list means the folder is ignored.
    return PathLists::isInWhiteList(url.path(), whiteList());
}

// Returns true to ignore, false to clean without volume info, or nullopt to let the lists decide;
// nullopt comes only after volume.info is found present, which the callers' dereference relies on.
std::optional<bool> XEngine::volumeDecides(const URL &url, bool listedAsDirectory, const WalkVolume &volume,
                                           std::optional<TWVolumeInfo> &volumeInfo)
{
    if (volume.unusable)
        return true;
    // A listed folder is judged by its name's extension without asking the file system; otherwise
    // an unreadable package flag counts as a package.
    const bool isPackage = listedAsDirectory ? PackageExtensions::hasPackageExtension(url.lastPathComponent())
                                             : url.value<bool>(URLValues::isPackageKey).value_or(true);
    if (isPackage)
        return true;
    if (!volume.info)
        return false;
    volumeInfo = volume.info;
    if (volume.info->tarnwShouldIgnore())
        return true;
    return std::nullopt;
}

bool XEngine::shouldIgnoreVolume(const URL &url, bool listedAsDirectory, const WalkVolume &volume,
                                 const WalkContext &context, std::optional<TWVolumeInfo> &volumeInfo)
{
    if (const std::optional<bool> decided = volumeDecides(url, listedAsDirectory, volume, volumeInfo))
        return *decided;
    if (volume.info->fsCheckIgnoreList())
        return isInIgnoreList(url, true, volume.location, context.whiteList);
    return PathLists::isInWhiteList(url.path(), context.whiteList);
}

bool XEngine::shouldIgnoreVolume(const URL &url, bool listedAsDirectory, const WalkVolume &volume,
                                 const PathLists &lists, const PathLists::Progress &listsProgress,
                                 std::optional<TWVolumeInfo> &volumeInfo)
{
    if (const std::optional<bool> decided = volumeDecides(url, listedAsDirectory, volume, volumeInfo))
        return *decided;
    if (volume.info->fsCheckIgnoreList())
        return lists.isInIgnoreList(url.path(), listsProgress, volume.location);
    return lists.isInWhiteList(url.path(), listsProgress);
}

bool XEngine::isInIgnoreList(const URL &url)
{
    return isInIgnoreList(url, XTWStore::whiteListInForce());
}

bool XEngine::isInIgnoreList(const URL &url, const std::vector<std::string> &whiteList)
{
    // A URL whose directory flag cannot be read is treated as not a directory.
    return isInIgnoreList(url, url.value<bool>(URLValues::isDirectoryKey).value_or(false),
                          VolumeFactsSource::current()->locate(url.path()), whiteList);
}

bool XEngine::isInIgnoreList(const URL &url, bool isDirectory, const VolumeLocation &location,
                             const std::vector<std::string> &whiteList)
{
    return PathLists::isInIgnoreList(url.path(), isDirectory, location, whiteList);
}

bool XEngine::isInWhiteList(const std::string &path)
{
    return PathLists::isInWhiteList(path, XTWStore::whiteListInForce());
}
