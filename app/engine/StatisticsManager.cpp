/*
 * Keeps deletion statistics per volume and a reclean queue, shared between worker threads and the
 * main thread. Deletions from any thread gather in a pending queue and are counted on the main
 * thread. There each item's volume root resolves to a VolumeMetaDataStatistics entry, created on
 * first sight, and any change schedules one coalesced posting of updatedNotificationName. m_mutex
 * guards the volume list, the per-path deletion history and the reclean queue; m_pendingMutex
 * guards only the pending deletions and their hop flag. An unmount removes the entry for that
 * mount point, and callbacks hold only a weak pointer to the manager.
 */
#include "StatisticsManager.h"

#include <algorithm>
#include <sys/stat.h>

#include "GCDAdditions.h"
#include "Logger.h"
#include "MountAnswers.h"
#include "MountTable.h"
#include "TWVolumeInfo.h"
#include "VolumeFactsSource.h"

namespace
{
// The root of the volume that holds the item itself (a symbolic link's own volume, not its target's).
std::optional<URL> volumeRootOf(const URL &item)
{
    std::string path = item.path();
    // Whether the item is a link is asked through MountAnswers::reach, and no answer counts as not
    // a link. For a link the parent folder's path is used instead, so the link's own volume is
    // found.
    const bool isLink = MountAnswers::reach<bool>(path, [path] {
                            struct stat status;
                            return !path.empty() && lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
                        }).value_or(false);
    if (isLink)
        path = item.deletingLastPathComponent().path();
    // Volume facts are tried first; the mount table is used only when they give no mount point.
    const std::optional<VolumeFacts> facts = VolumeFactsSource::current()->factsForPath(path);
    if (facts && !facts->mountPoint.empty())
        return URL::fileURLWithPath(facts->mountPoint);
    // A share that does not answer is still the volume the mount table names.
    if (path.empty() || MountAnswers::answers(path))
        return std::nullopt;
    const std::optional<MountEntry> mount = MountTable::snapshot().table->mountForPath(path);
    if (!mount)
        return std::nullopt;
    return URL::fileURLWithPath(mount->mountPoint);
}
}

std::optional<StatisticsManager::DeletionInformation> StatisticsManager::DeletionInformation::forItem(const URL &item)
{
    const std::optional<URL> volume = volumeRootOf(item);
    if (!volume)
        return std::nullopt;
    // The record pairs the volume root with the display name of the item's parent folder.
    return DeletionInformation{*volume, item.deletingLastPathComponent().displayName()};
}

StatisticsManager &StatisticsManager::shared()
{
    // The heap-held shared_ptr is never freed, so the instance outlives static destruction. Being
    // owned by a shared_ptr is what lets weak_from_this in the callbacks yield a usable pointer.
    static const std::shared_ptr<StatisticsManager> *instance = new std::shared_ptr<StatisticsManager>(create());
    return **instance;
}

std::shared_ptr<StatisticsManager> StatisticsManager::create()
{
    std::shared_ptr<StatisticsManager> manager(new StatisticsManager);
    // Observation starts only after construction, because weak_from_this yields an empty pointer
    // while the constructor runs.
    manager->observeUnmounts();
    return manager;
}

StatisticsManager::StatisticsManager() = default;

StatisticsManager::~StatisticsManager()
{
    if (m_unmountObserver)
        NotificationCenter::workspaceCenter().removeObserver(m_unmountObserver);
}

void StatisticsManager::observeUnmounts()
{
    const std::weak_ptr<StatisticsManager> weakSelf = weak_from_this();
    m_unmountObserver = NotificationCenter::workspaceCenter().addObserver(
        NotificationCenter::DidUnmountNotification, nullptr, nullptr, [weakSelf](const Notification &notification) {
            if (const std::shared_ptr<StatisticsManager> self = weakSelf.lock())
                self->didUnmountNotification(notification);
        });
}

std::shared_ptr<VolumeMetaDataStatistics> StatisticsManager::volumeItemFor(const URL &url)
{
    // A volume's root already known needs no look at the file system: deletions name their
    // volume by its root, again and again.
    {
        // The first pass compares roots only, under the lock, and touches no file system.
        std::lock_guard lock(m_mutex);
        for (const std::shared_ptr<VolumeMetaDataStatistics> &statistics : m_volumeMetaDataStatistics) {
            if (statistics->volumeURL() == url)
                return statistics;
        }
    }
    // volumeRootOf runs with the mutex released, so a mount that is slow or does not answer holds
    // no other thread at the lock. Another caller may add the same root meanwhile, and the second
    // pass catches that.
    const std::optional<URL> root = volumeRootOf(url);
    if (!root)
        return nullptr;
    std::lock_guard lock(m_mutex);
    // An entry for the same root has the same key; keys are read only for other roots.
    std::optional<std::string> key;
    // Roots with the same disk key share one entry. Example: with entries for /a and /b and a new
    // root /c, the key for /c is computed once at the first entry and then compared with each
    // entry's key. If neither matches, an entry for /c is appended.
    for (const std::shared_ptr<VolumeMetaDataStatistics> &statistics : m_volumeMetaDataStatistics) {
        if (statistics->volumeURL() == *root)
            return statistics;
        if (!key)
            key = TWKeyForDisk(root->path());
        if (TWKeyForDisk(statistics->volumeURL().path()) == *key)
            return statistics;
    }
    m_volumeMetaDataStatistics.push_back(std::make_shared<VolumeMetaDataStatistics>(*root));
    return m_volumeMetaDataStatistics.back();
}

std::vector<std::shared_ptr<VolumeMetaDataStatistics>> StatisticsManager::volumeMetaDataStatistics() const
{
    std::lock_guard lock(m_mutex);
    return m_volumeMetaDataStatistics;
}

void StatisticsManager::updateLastCleanDate(const URL &url)
{
    const std::weak_ptr<StatisticsManager> weakSelf = weak_from_this();
    // The lookup and the date change run on the main thread, where deletions are counted too.
    GCDAdditions::onMain([weakSelf, url] {
        const std::shared_ptr<StatisticsManager> self = weakSelf.lock();
        if (!self)
            return;
        if (const std::shared_ptr<VolumeMetaDataStatistics> statistics = self->volumeItemFor(url)) {
            statistics->updateDate();
            self->scheduleUpdate();
        }
    });
}

void StatisticsManager::deletedItem(const std::optional<DeletionInformation> &information)
{
    // A missing record counts nothing.
    if (information)
        deletedItems(std::vector<CountedDeletions>{CountedDeletions{*information, 1}});
}

void StatisticsManager::deletedItems(std::vector<DeletionInformation> informations)
{
    std::vector<CountedDeletions> deletions;
    deletions.reserve(informations.size());
    for (DeletionInformation &information : informations)
        deletions.push_back(CountedDeletions{std::move(information), 1});
    deletedItems(std::move(deletions));
}

// Deletions wait in one queue, in order, for one hop to the main thread that takes all of
// them: a walk that deletes in many folders while the main thread is busy makes few hops.
void StatisticsManager::deletedItems(std::vector<CountedDeletions> deletions)
{
    if (deletions.empty())
        return;
    {
        std::lock_guard lock(m_pendingMutex);
        for (CountedDeletions &deletion : deletions) {
            // Adjacent deletions with equal information merge their counts. Three deletions in a
            // row in one folder become one entry with count 3, while A, B, A stay three entries.
            if (!m_pendingDeletions.empty() && m_pendingDeletions.back().information == deletion.information)
                m_pendingDeletions.back().count += deletion.count;
            else
                m_pendingDeletions.push_back(std::move(deletion));
        }
        // Only the first batch since the last drain posts a hop. Later batches ride on it, since
        // the drain takes the whole queue.
        if (m_deletionsHopPending)
            return;
        m_deletionsHopPending = true;
    }
    const std::weak_ptr<StatisticsManager> weakSelf = weak_from_this();
    GCDAdditions::onMain([weakSelf] {
        if (const std::shared_ptr<StatisticsManager> self = weakSelf.lock())
            self->countPendingDeletions();
    });
}

void StatisticsManager::countPendingDeletions()
{
    std::vector<CountedDeletions> deletions;
    {
        std::lock_guard lock(m_pendingMutex);
        // The queue is taken and the flag cleared together under the lock. A deletion arriving
        // after this therefore posts a new hop, and none is left waiting.
        deletions.swap(m_pendingDeletions);
        m_deletionsHopPending = false;
    }
    // The items of one batch mostly share a volume: it is looked up once.
    const URL *lastVolume = nullptr;
    std::shared_ptr<VolumeMetaDataStatistics> statistics;
    bool changed = false;
    for (const CountedDeletions &deletion : deletions) {
        const DeletionInformation &information = deletion.information;
        // The volume is looked up again only when it differs from the previous deletion's.
        // lastVolume points into deletions, which stays unchanged through the loop.
        if (!lastVolume || !(*lastVolume == information.volume)) {
            statistics = volumeItemFor(information.volume);
            lastVolume = &information.volume;
        }
        // Deletions on a volume with no known root are not counted.
        if (statistics) {
            statistics->update(information.lastItemDeletedName, deletion.count);
            changed = true;
        }
    }
    if (changed)
        scheduleUpdate();
}

void StatisticsManager::scheduleUpdate()
{
    // exchange lets just one caller post while a posting is pending. update clears the flag before
    // posting, so a change made during the post schedules another.
    if (m_updateScheduled.exchange(true))
        return;
    const std::weak_ptr<StatisticsManager> weakSelf = weak_from_this();
    GCDAdditions::onMain([weakSelf] {
        if (const std::shared_ptr<StatisticsManager> self = weakSelf.lock())
            self->update();
    });
}

void StatisticsManager::update()
{
    m_updateScheduled = false;
    NotificationCenter::defaultCenter().post(updatedNotificationName);
}

void StatisticsManager::clearHistory()
{
    std::lock_guard lock(m_mutex);
    m_deletionStatisticsForURLS.clear();
}

bool StatisticsManager::hasBeenDeletedTooOften(const URL &url)
{
    bool tooOften = false;
    {
        std::lock_guard lock(m_mutex);
        const MonotonicClock::TimePoint current = now();
        // Entries idle longer than requestChainGap are forgotten before counting, so a chain is a
        // run of requests each within the gap of the one before. The absolute value ages entries
        // out whichever way the clock moved.
        std::erase_if(m_deletionStatisticsForURLS, [current](const auto &entry) {
            return std::chrono::abs(current - entry.second.lastDeletion) > requestChainGap;
        });
        auto [entry, created] = m_deletionStatisticsForURLS.try_emplace(url.path(), URLDeletionStatistics{url, current, 0});
        entry->second.lastDeletion = current;
        ++entry->second.numberOfDeletions;
        // The request that takes the count past requestsAllowedPerChain is refused, and so is each
        // one after it in the same chain.
        tooOften = entry->second.numberOfDeletions > requestsAllowedPerChain;
    }
    // The log line is written after the lock is released.
    if (tooOften)
        Logger::shared().log("Too many requests to delete item. Will ignore:" + url.path());
    return tooOften;
}

void StatisticsManager::addToRecleanQueue(const URL &url)
{
    std::lock_guard lock(m_mutex);
    m_queuedReclean.push_back(url);
}

bool StatisticsManager::addToRecleanQueueIfAbsent(const URL &url)
{
    std::lock_guard lock(m_mutex);
    // Duplicates are refused here, whereas addToRecleanQueue appends even a URL already queued;
    // removeFromRecleanQueue erases every copy.
    if (std::find(m_queuedReclean.begin(), m_queuedReclean.end(), url) != m_queuedReclean.end())
        return false;
    m_queuedReclean.push_back(url);
    return true;
}

void StatisticsManager::removeFromRecleanQueue(const URL &url)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_queuedReclean, url);
}

bool StatisticsManager::isInRecleanQueue(const URL &url) const
{
    std::lock_guard lock(m_mutex);
    return std::find(m_queuedReclean.begin(), m_queuedReclean.end(), url) != m_queuedReclean.end();
}

std::vector<URL> StatisticsManager::queuedReclean() const
{
    std::lock_guard lock(m_mutex);
    return m_queuedReclean;
}

void StatisticsManager::didUnmountNotification(const Notification &notification)
{
    const auto devicePath = notification.userInfo.find(NotificationCenter::DevicePathKey);
    // A notification without a device path, or with one that is not a string, changes nothing.
    if (devicePath == notification.userInfo.end() || !devicePath->second.asString())
        return;
    // Known by the place it was mounted, not by a disk key read now: the disk is gone, and its
    // mount folder, where one stays behind, is a folder of the disk beneath with that disk's key.
    const URL volume = URL::fileURLWithPath(*devicePath->second.asString());
    std::lock_guard lock(m_mutex);
    // Only an entry whose root equals the former mount point exactly is removed.
    std::erase_if(m_volumeMetaDataStatistics, [&volume](const std::shared_ptr<VolumeMetaDataStatistics> &statistics) {
        return statistics->volumeURL() == volume;
    });
}

void StatisticsManager::setClockForTesting(Clock clock)
{
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
}

MonotonicClock::TimePoint StatisticsManager::now() const
{
    // A clock set through setClockForTesting replaces the monotonic clock for the deletion-chain
    // timing.
    return m_clock ? m_clock() : MonotonicClock::now();
}
