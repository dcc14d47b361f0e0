/*
 * Watches disk mounts, keeps the list of writable volumes, and asks the user, one batch at a time,
 * whether newly mounted disks should be kept clean. A mount notification reaches
 * deviceListChanged, which queues the disk's path with the disk's identity. A debounced block then
 * runs askToCleanDisk, which moves the queue into the in-progress lists and shows one prompt on a
 * detached thread. The answer comes back on the main thread in finishAskShouldCleanDisk, which
 * stores a mode only for disks still mounted as they were when asked, then asks about anything
 * queued meanwhile. The queue, the in-progress lists, their disk maps and the volume list are
 * shared state guarded by m_mutex.
 */
#include "Core.h"

#include <algorithm>
#include <thread>
#include <sys/stat.h>

#include "Bundle.h"
#include "GCDAdditions.h"
#include "LocalizedString.h"
#include "Logger.h"
#include "MountAnswers.h"
#include "Pasteboard.h"
#include "StatisticsManager.h"
#include "SystemLog.h"
#include "TWVolumeInfo.h"
#include "UserNotificationAlert.h"
#include "VolumeList.h"
#include "XEngine.h"
#include "XTWStore.h"

namespace
{
using CleanMode = XFSDiskOrDirectory::CleanMode;

bool contains(const std::vector<std::string> &paths, const std::string &path)
{
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Only the first "%@" is replaced, and a format without one comes back unchanged: "keep %@ clean"
// with "A" gives "keep A clean".
std::string replacingPlaceholder(std::string format, const std::string &text)
{
    const std::size_t at = format.find("%@");
    if (at != std::string::npos)
        format.replace(at, 2, text);
    return format;
}

// Forgets the disks of paths no longer listed.
void keepDisksOf(const std::vector<std::string> &paths, std::map<std::string, Core::MountedDisk> &disks)
{
    // The setters call this while holding m_mutex, so each disk map keeps an entry only for a path
    // that is still in its list.
    std::erase_if(disks, [&paths](const auto &entry) { return !contains(paths, entry.first); });
}

std::string withoutTrailingSlashes(std::string path)
{
    // A lone "/" is kept: "/Volumes/X//" becomes "/Volumes/X", and "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}
}

Core::Core(Timing timing)
    : m_timing(timing)
{
}

Core::~Core()
{
    // The observer is set only once prepare has run, so a Core made by create alone has none to
    // remove.
    if (m_mountObserver)
        NotificationCenter::workspaceCenter().removeObserver(m_mountObserver);
    // Pending delayed blocks are cancelled by name, and the blocks that do run check the weak
    // pointer before acting.
    for (const char *name : {askToCleanDiskBlockName, accessSecurityScopedSourceItemsBlockName, cleanAllVolumesBlockName})
        GCDAdditions::cancelBlockWithName(name);
}

Core &Core::sharedInstance()
{
    // The function-local static is built once, on the first call, with its construction serialized
    // by the language, and it lives for the rest of the program.
    static const std::shared_ptr<Core> instance = [] {
        SystemLog::write("Core_sharedInstance == nil. Will alloc.");
        std::shared_ptr<Core> core = create(Timing());
        // prepare runs only after the shared_ptr exists, because weak_from_this is empty inside
        // the constructor.
        core->prepare();
        return core;
    }();
    return *instance;
}

std::shared_ptr<Core> Core::create(Timing timing)
{
    return std::shared_ptr<Core>(new Core(timing));
}

void Core::prepare()
{
    LoggerObjc::log("Tarnwick starting.\n");
    // Both question lists start empty, and the setters clear their disk maps along with them.
    setAutoCleanQuestionDisks({});
    setAutoCleanQuestionDisksInProgress({});
    // Other applications reach cleanItemService through the application's instance channel,
    // which is set up with the application; there is no menu of services to register with.
    const std::weak_ptr<Core> weakCore = weak_from_this();
    m_mountObserver = NotificationCenter::workspaceCenter().addObserver(
        NotificationCenter::DidMountNotification, nullptr, nullptr, [weakCore](const Notification &notification) {
            if (const std::shared_ptr<Core> core = weakCore.lock())
                core->deviceListChanged(&notification);
        });
    // With no notification nothing is queued for a question, but the volume list is built and the
    // delayed blocks are scheduled for the disks already present.
    deviceListChanged(nullptr);
    LoggerObjc::log("finished starting.\n");
}

void Core::deviceListChanged(const Notification *notification)
{
    std::optional<std::string> path;
    if (notification) {
        // Only a string under DevicePathKey names a disk. Any other notification just refreshes
        // the list and reschedules the blocks.
        const auto found = notification->userInfo.find(NotificationCenter::DevicePathKey);
        if (found != notification->userInfo.end() && found->second.asString())
            path = *found->second.asString();
    }
    if (path && shouldAskToCleanDisk(*path)) {
        // The disk's identity is read now, so that a later question or answer can tell whether the
        // same disk is still at this path.
        const std::optional<MountedDisk> disk = mountedDiskAt(*path);
        bool queued = false;
        {
            std::lock_guard lock(m_mutex);
            // A path that is already queued is not added twice and does not request another
            // question.
            queued = contains(m_autoCleanQuestionDisks, *path);
            if (!queued)
                m_autoCleanQuestionDisks.push_back(*path);
            // A disk mounted where a queued one was takes its place in the queue.
            if (disk)
                m_questionDisks.insert_or_assign(*path, *disk);
        }
        if (!queued)
            requestAskToCleanDisk();
    }

    StatisticsManager::shared().clearHistory();
    setLocalVolumeList(buildRWVolumeURLList());

    const std::weak_ptr<Core> weakCore = weak_from_this();
    // Both blocks are debounced by name: after a burst of mounts, each one runs once, its delay
    // counted from the last mount.
    GCDAdditions::cancelPreviousThenPerformBlockWithName(
        accessSecurityScopedSourceItemsBlockName, m_timing.accessSecurityScopedSourceItemsDelay, [weakCore] {
            if (weakCore.lock())
                XTWStore::shared().accessSecurityScopedSourceItems();
        });
    GCDAdditions::cancelPreviousThenPerformBlockWithName(cleanAllVolumesBlockName, m_timing.cleanAllVolumesDelay,
                                                         [weakCore] {
                                                             if (weakCore.lock())
                                                                 XEngine::cleanAllVolumes();
                                                         });
}

void Core::requestAskToCleanDisk()
{
    const std::weak_ptr<Core> weakCore = weak_from_this();
    // Several mounts within the delay lead to a single askToCleanDisk.
    GCDAdditions::cancelPreviousThenPerformBlockWithName(askToCleanDiskBlockName, m_timing.askToCleanDiskDelay,
                                                         [weakCore] {
                                                             if (const std::shared_ptr<Core> core = weakCore.lock())
                                                                 core->askToCleanDisk();
                                                         });
}

void Core::askToCleanDisk()
{
    // Only one question is open at a time. While one is open this returns, and
    // finishAskShouldCleanDisk asks again if more disks were queued.
    if (!autoCleanQuestionDisksInProgress().empty())
        return;
    std::vector<std::string> queued;
    std::map<std::string, MountedDisk> queuedDisks;
    {
        std::lock_guard lock(m_mutex);
        // Swapping empties the queue and its disk map under the lock, so disks mounted during the
        // question start a new queue.
        queued.swap(m_autoCleanQuestionDisks);
        queuedDisks.swap(m_questionDisks);
    }
    // A disk that went while it waited, or was decided meanwhile, is not asked about.
    std::vector<std::string> toAsk;
    std::map<std::string, MountedDisk> askedDisks;
    for (const std::string &path : queued) {
        // A path queued with no identity, because no disk was found there at mount time, accepts
        // whatever is mounted there now.
        const std::optional<MountedDisk> disk = theDiskStillAt(path, queuedDisks);
        if (!disk || !shouldAskToCleanDisk(path))
            continue;
        toAsk.push_back(path);
        askedDisks.insert_or_assign(path, *disk);
    }
    {
        std::lock_guard lock(m_mutex);
        // The lists are set even when empty, which clears any earlier in-progress state.
        m_autoCleanQuestionDisksInProgress = toAsk;
        m_questionDisksInProgress = std::move(askedDisks);
    }
    if (toAsk.empty())
        return;
    // The prompt blocks until it is answered or times out, so it runs off the main thread. The
    // thread keeps Core alive through its strong reference.
    std::thread([core = shared_from_this()] { core->askShouldCleanDiskThread(); }).detach();
}

std::string Core::promptHeader(const std::vector<std::string> &paths)
{
    std::string names;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // For example, paths A, B and C give "A, B and C", and two paths give "A and B".
        if (i > 0)
            names += i + 1 == paths.size() ? LSFK(" and ") : LSFK(", ");
        names += TWVolumeDisplayName(paths[i]);
    }
    // Zero or one path uses the singular wording, with the name in quotes.
    if (paths.size() < 2)
        return replacingPlaceholder(LSFK("Would you like Tarnwick to keep the disk \"%@\" clean?"), names);
    return replacingPlaceholder(LSFK("Would you like Tarnwick to keep the disks %@ clean?"), names);
}

void Core::askShouldCleanDiskThread()
{
    const std::string header = promptHeader(autoCleanQuestionDisksInProgress());
    const UserNotificationAlert::Result result = UserNotificationAlert::displayAlert(
        m_timing.promptTimeout, UserNotificationAlert::cautionLevel,
        Bundle::main().pathForResource("TarnwickIcons", "icns"), header,
        LSFK("You can change Tarnwick's preferences for this disk at anytime by opening Tarnwick from the applications menu."),
        LSFK("Keep Clean"), LSFK("Ask Next Time"), LSFK("Don't Clean"));

    int response = result.response;
    if (result.failed) {
        // Unanswered is not "Keep Clean": the disks are asked about again at their next mount.
        SystemLog::write("The question whether to keep the disks clean could not be shown; nothing was stored.");
        response = UserNotificationAlert::cancelResponse;
    }
    // The answer is applied on the main thread.
    GCDAdditions::onMain([core = shared_from_this(), response] { core->finishAskShouldCleanDisk(response); });
}

void Core::finishAskShouldCleanDisk(int responseFlags)
{
    std::optional<CleanMode> mode;
    // With the buttons passed in the order Keep Clean, Ask Next Time, Don't Clean, only the first
    // and the last set a mode. Ask Next Time, or a cancelled or failed prompt, stores nothing.
    if (responseFlags == UserNotificationAlert::defaultResponse)
        mode = CleanMode::alwaysClean;
    else if (responseFlags == UserNotificationAlert::otherResponse)
        mode = CleanMode::ignore;

    if (mode) {
        std::map<std::string, MountedDisk> askedDisks;
        {
            std::lock_guard lock(m_mutex);
            // The map is copied under the lock, so the store calls below run without holding it.
            askedDisks = m_questionDisksInProgress;
        }
        for (const std::string &path : autoCleanQuestionDisksInProgress()) {
            // The answer was about the disk that was asked about, not whatever is there now:
            // another disk mounted there meanwhile is asked about on its own.
            if (!theDiskStillAt(path, askedDisks)) {
                SystemLog::write("The disk at " + path + " was unmounted before the answer came; nothing was stored.");
                continue;
            }
            XTWStore::shared().addDetailsForVolumeAtPath(path, *mode);
        }
    }
    // Clearing the in-progress list lets askToCleanDisk start the next batch.
    setAutoCleanQuestionDisksInProgress({});
    if (!autoCleanQuestionDisks().empty())
        requestAskToCleanDisk();
}

bool Core::shouldAskToCleanDisk(const std::string &path) const
{
    TWVolumeInfo info;
    // A path whose volume facts cannot be read is never asked about.
    if (CFUGetVolumeInfo(path, &info) != 0)
        return false;
    const URL url = URL::fileURLWithPath(path);
    if (XEngine::isInIgnoreList(url))
        return false;
    if (info.hasDecentRFSupport() || !info.isRW() || info.tarnwShouldIgnore())
        return false;
    XTWStore &store = XTWStore::shared();
    std::optional<XFSDiskOrDirectory> record = store.detailsForURL(url, false, false);
    // A disk with no record of its own falls back to the default record for servers or for disks.
    // The question is asked only when that mode is askToClean.
    if (!record)
        record = info.isServer() ? store.detailsForServers() : store.detailsForDisks();
    return record->mode() == CleanMode::askToClean;
}

std::optional<Core::MountedDisk> Core::theDiskStillAt(const std::string &path,
                                                      const std::map<std::string, MountedDisk> &disks)
{
    const std::optional<MountedDisk> now = mountedDiskAt(path);
    const auto expected = disks.find(path);
    // The result is empty when nothing is mounted at the path or when the recorded disk differs in
    // key or device. A path with no recorded disk accepts whatever is mounted now.
    if (!now || (expected != disks.end() && expected->second != *now))
        return std::nullopt;
    return now;
}

std::optional<Core::MountedDisk> Core::mountedDiskAt(const std::string &path)
{
    // On the main thread a disk that does not answer is waited for within a bound, and is none.
    const std::optional<dev_t> device = MountAnswers::reach<std::optional<dev_t>>(path, [path]() -> std::optional<dev_t> {
                                            struct stat status;
                                            if (stat(path.c_str(), &status) != 0)
                                                return std::nullopt;
                                            return status.st_dev;
                                        }).value_or(std::nullopt);
    // A path that exists but is not itself a mount point is not a mounted disk.
    if (!device || !isMountedVolume(path))
        return std::nullopt;
    return MountedDisk{TWKeyForDisk(path), *device};
}

bool Core::isMountedVolume(const std::string &path)
{
    TWVolumeInfo info;
    // Trailing slashes are ignored, so "/Volumes/X/" matches the mount point "/Volumes/X".
    return CFUGetVolumeInfo(path, &info) == 0
           && withoutTrailingSlashes(info.statInfo().mountPoint) == withoutTrailingSlashes(path);
}

std::vector<URL> Core::buildRWVolumeURLList()
{
    return VolumeList::buildRWVolumeURLList();
}

void Core::cleanItemService(const Pasteboard &pasteboard, const std::string &, std::string *)
{
    cleanService(pasteboard);
}

void Core::cleanService(const Pasteboard &pasteboard)
{
    const std::vector<std::string> types = pasteboard.types();
    if (!contains(types, Pasteboard::filenamesType))
        return;
    const std::optional<Value> propertyList = pasteboard.propertyListForType(Pasteboard::filenamesType);
    if (!propertyList || !propertyList->asArray())
        return;
    std::vector<URL> urls;
    for (const Value &item : *propertyList->asArray()) {
        const std::string *path = item.asString();
        // A single non-string or relative path rejects the whole request, so nothing is cleaned,
        // not even the valid items listed before it.
        if (!path)
            return;
        // A path relative to someone else's folder names nothing certain here.
        if (path->empty() || path->front() != '/') {
            SystemLog::write("Items to clean must be given with absolute paths; ignored: \"" + *path + "\"");
            return;
        }
        urls.push_back(URL::fileURLWithPath(*path));
    }
    // An empty array still reaches the engine, with no URLs.
    XEngine::cleanInResponseToUserRequest(urls, std::nullopt);
}

std::vector<URL> Core::localVolumeList() const
{
    std::lock_guard lock(m_mutex);
    // The list is returned by copy, so callers hold no reference into state guarded by the mutex.
    return m_localVolumeList;
}

void Core::setLocalVolumeList(std::vector<URL> volumes)
{
    std::lock_guard lock(m_mutex);
    m_localVolumeList = std::move(volumes);
}

std::vector<std::string> Core::autoCleanQuestionDisks() const
{
    std::lock_guard lock(m_mutex);
    return m_autoCleanQuestionDisks;
}

void Core::setAutoCleanQuestionDisks(std::vector<std::string> paths)
{
    std::lock_guard lock(m_mutex);
    m_autoCleanQuestionDisks = std::move(paths);
    // The disk map is pruned in the same locked step, keeping it in line with the list.
    keepDisksOf(m_autoCleanQuestionDisks, m_questionDisks);
}

std::vector<std::string> Core::autoCleanQuestionDisksInProgress() const
{
    std::lock_guard lock(m_mutex);
    return m_autoCleanQuestionDisksInProgress;
}

void Core::setAutoCleanQuestionDisksInProgress(std::vector<std::string> paths)
{
    std::lock_guard lock(m_mutex);
    m_autoCleanQuestionDisksInProgress = std::move(paths);
    keepDisksOf(m_autoCleanQuestionDisksInProgress, m_questionDisksInProgress);
}
