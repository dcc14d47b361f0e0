/*
 * Holds the cleaning records (the user's disks and folders plus the two catch-all records for
 * non-Mac disks and servers) as one immutable State behind a mutex. Readers take a shared pointer
 * to the current State; writers copy it, change the copy and swap it in through replaceState,
 * which posts recordsDidChangeNotification. load reads the records from user defaults, takes the
 * two catch-all records out of the list and runs one-time migrations; save writes them back, and
 * update saves through a throttle. recordGoverning picks the record for a URL, and the
 * security-scoped methods open the start-up disk grant and the per-record bookmarks on mounted
 * volumes.
 */
#include "XTWStore.h"

#include <QString>

#include <algorithm>
#include <set>

#include "Alert.h"
#include "Beep.h"
#include "Error.h"
#include "GCDAdditions.h"
#include "ModifierKeys.h"
#include "NotificationCenter.h"
#include "PhysicalPath.h"
#include "PreferencesSupport.h"
#include "SecurityScopedBookmark.h"
#include "SelectStartupDisk.h"
#include "SystemLog.h"
#include "TWFileManager.h"
#include "TWVolumeInfo.h"
#include "TarnwickStore.h"
#include "UserDefaults.h"
#include "VolumeList.h"
#include "WhiteListResolutions.h"
#include "XEngine.h"

namespace
{
// The records live in the user-defaults dictionary under preferencesKey, as a dictionary under
// sourceItemsKey keyed by storage key; save rewrites only that entry and keeps the dictionary's
// other entries.
constexpr const char *preferencesKey = "preferences";
constexpr const char *sourceItemsKey = "sourceItems";

// Lower-cased by Unicode's rules, ending in "/", so that a folder never matches a sibling
// whose name merely begins with its own.
std::string normalisedPath(const std::string &path)
{
    // Lower-casing goes through QString so that non-ASCII letters fold too. Example:
    // "/Volumes/Data/Work" becomes "/volumes/data/work/", so "/volumes/data/workshop/" does not
    // begin with it.
    std::string lowered = QString::fromStdString(path).toLower().toStdString();
    if (!lowered.ends_with('/'))
        lowered.push_back('/');
    return lowered;
}

// Returns a copy of the first record whose disk key matches, or nullopt when none does.
std::optional<XFSDiskOrDirectory> findWithDiskKey(const std::string &diskKey, const XTWStore::Records &records)
{
    const auto found = std::find_if(records.begin(), records.end(), [&diskKey](const XFSDiskOrDirectory &record) {
        return record.uniqueDiskKey() == diskKey;
    });
    if (found == records.end())
        return std::nullopt;
    return *found;
}

// The built-in of that disk key taken out of the loaded records, or made afresh.
XFSDiskOrDirectory takeBuiltIn(const std::string &diskKey, XTWStore::Records &details)
{
    const std::optional<XFSDiskOrDirectory> found = findWithDiskKey(diskKey, details);
    if (!found)
        return XFSDiskOrDirectory(diskKey);
    // std::erase compares with operator==, that is by storage key, so every loaded record sharing
    // the found record's storage key leaves the list, not only the found one.
    std::erase(details, *found);
    return *found;
}

// The pointer points into the dictionary and is valid only while that dictionary lives; a missing
// key gives null.
const Value *entry(const Dictionary &dictionary, const std::string &key)
{
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &found->second;
}

Array arrayInPreferences(const char *key)
{
    const std::optional<Dictionary> preferences = TarnwickStore::generalPreferences();
    const Value *array = preferences ? entry(*preferences, key) : nullptr;
    // An empty Array when the general preferences are absent, lack the key, or hold something
    // other than an array there.
    return array && array->asArray() ? *array->asArray() : Array();
}
}

XTWStore &XTWStore::shared()
{
    // Never destroyed: a save still queued at exit finds it alive.
    static const std::shared_ptr<XTWStore> *instance = new std::shared_ptr<XTWStore>(create());
    // The store is owned by a shared_ptr so that scheduleSave can take a weak pointer to it
    // through weak_from_this.
    return **instance;
}

std::shared_ptr<XTWStore> XTWStore::create()
{
    std::shared_ptr<XTWStore> store(new XTWStore);
    // load runs before the pointer is returned, so a caller only ever gets a store whose State has
    // been read.
    store->load();
    return store;
}

std::shared_ptr<const XTWStore::State> XTWStore::snapshot() const
{
    // The lock covers only the copy of the pointer; the caller then reads a State that a later
    // replaceState cannot change.
    std::lock_guard lock(m_stateMutex);
    return m_state;
}

void XTWStore::replaceState(State state)
{
    // The new State is allocated before the lock is taken, so the lock is held only for the
    // pointer swap.
    auto replacement = std::make_shared<const State>(std::move(state));
    {
        std::lock_guard lock(m_stateMutex);
        m_state = std::move(replacement);
    }
    // Posted after the lock is released, so an observer that calls snapshot finds the new State.
    NotificationCenter::defaultCenter().post(recordsDidChangeNotification, this);
}

XTWStore::Records XTWStore::allRecords(const State &state)
{
    Records records;
    // The order is the disks record, then the servers record, then the user records in stored
    // order; an unset catch-all record is skipped.
    records.reserve(state.details.size() + 2);
    if (state.detailsForDisks)
        records.push_back(*state.detailsForDisks);
    if (state.detailsForServers)
        records.push_back(*state.detailsForServers);
    records.insert(records.end(), state.details.begin(), state.details.end());
    return records;
}

XFSDiskOrDirectory XTWStore::detailsForDisks() const
{
    // Dereferenced without a check: load sets both catch-all records through takeBuiltIn, and
    // create runs load before the store is handed out.
    return *snapshot()->detailsForDisks;
}

XFSDiskOrDirectory XTWStore::detailsForServers() const
{
    return *snapshot()->detailsForServers;
}

XTWStore::Records XTWStore::builtInDisksOrDirectories() const
{
    const std::shared_ptr<const State> state = snapshot();
    return {*state->detailsForDisks, *state->detailsForServers};
}

XTWStore::Records XTWStore::userSuppliedDisksOrDirectories() const
{
    return snapshot()->details;
}

std::optional<XFSDiskOrDirectory> XTWStore::diskOrDirectoryDetailsForKey(const std::string &storageKey) const
{
    // A linear search over all records, the two catch-all ones included.
    for (const XFSDiskOrDirectory &record : allRecords(*snapshot())) {
        if (record.storageKey() == storageKey)
            return record;
    }
    return std::nullopt;
}

bool XTWStore::needsToKeepRunning() const
{
    // Any record set to ask or to always clean keeps the process running; without one, the
    // scheduled-cleaning setting decides.
    for (const XFSDiskOrDirectory &record : allRecords(*snapshot())) {
        if (record.mode() == CleanMode::askToClean || record.mode() == CleanMode::alwaysClean)
            return true;
    }
    return PreferencesSupport::standardUserDefaults().boolForKey("scheduledCleaningEnabled");
}

void XTWStore::load()
{
    // The old never-delete format is migrated before the records are read, and the black-list
    // merge runs after replaceState because it works on the published State.
    updateNeverDeleteItemsForNewPrefsFormat();

    State state;
    const std::optional<Dictionary> preferences =
        PreferencesSupport::standardUserDefaults().dictionaryForKey(preferencesKey);
    const Value *sourceItems = preferences ? entry(*preferences, sourceItemsKey) : nullptr;
    if (sourceItems && sourceItems->asDictionary()) {
        for (const auto &[storageKey, value] : *sourceItems->asDictionary()) {
            const Dictionary *dictionary = value.asDictionary();
            // Entries that are not dictionaries are skipped without a log line; dictionaries that
            // cannot be read are logged and skipped.
            if (!dictionary)
                continue;
            std::optional<XFSDiskOrDirectory> record = XFSDiskOrDirectory::fromDictionary(storageKey, *dictionary);
            if (!record) {
                SystemLog::write("Bad details with storage key: " + storageKey);
                continue;
            }
            state.details.push_back(std::move(*record));
        }
    }
    // After these two calls state.details holds only the user's records.
    state.detailsForDisks = takeBuiltIn(XFSDiskOrDirectory::disksStorageKey, state.details);
    state.detailsForServers = takeBuiltIn(XFSDiskOrDirectory::serversStorageKey, state.details);
    replaceState(std::move(state));

    mergeBlackListIntoAllDetailsOnce();
}

bool XTWStore::save()
{
    Dictionary items;
    // Records are keyed by storage key, so a later record with the same key overwrites an earlier
    // one in the saved dictionary.
    for (const XFSDiskOrDirectory &record : allRecords(*snapshot()))
        items.insert_or_assign(record.storageKey(), Value(record.toDictionary()));

    UserDefaults &defaults = PreferencesSupport::standardUserDefaults();
    Dictionary preferences = defaults.dictionaryForKey(preferencesKey).value_or(Dictionary());
    preferences.insert_or_assign(sourceItemsKey, Value(std::move(items)));
    try {
        defaults.setObject(Value(std::move(preferences)), preferencesKey);
    } catch (const Error &error) {
        SystemLog::write("The disk and folder settings could not be saved: " + error.localizedDescription());
        return false;
    }
    // Returns false, with a log line, when storing throws or the write to disk fails; callers such
    // as the black-list migration depend on that result.
    if (!defaults.synchronize()) {
        SystemLog::write("The disk and folder settings could not be written to " + defaults.filePath()
                         + "; the file keeps the settings saved before.");
        return false;
    }
    return true;
}

void XTWStore::update(const XFSDiskOrDirectory &record)
{
    State state = *snapshot();
    // The match is by storage key; a record not in the list changes nothing here, yet the
    // notification still posts and a save is still scheduled.
    const auto found = std::find(state.details.begin(), state.details.end(), record);
    if (found != state.details.end())
        *found = record;
    // The catch-all records are matched by their disk key, which for them equals "disks" or
    // "servers".
    if (record.uniqueDiskKey() == XFSDiskOrDirectory::disksStorageKey)
        state.detailsForDisks = record;
    else if (record.uniqueDiskKey() == XFSDiskOrDirectory::serversStorageKey)
        state.detailsForServers = record;
    replaceState(std::move(state));
    scheduleSave();
}

void XTWStore::scheduleSave()
{
    const std::weak_ptr<XTWStore> weakStore = weak_from_this();
    // Each call cancels the pending block of the same name, so a burst of updates within
    // saveThrottleDelay ends in one save; the weak pointer lets a store made by create be
    // destroyed before the block runs.
    GCDAdditions::cancelPreviousThenPerformBlockWithName(saveThrottleName, saveThrottleDelay, [weakStore] {
        if (const std::shared_ptr<XTWStore> store = weakStore.lock())
            store->save();
    });
}

void XTWStore::remove(const XFSDiskOrDirectory &record)
{
    State state = *snapshot();
    const auto found = std::find(state.details.begin(), state.details.end(), record);
    // An unknown record returns without a notification; removal schedules no save here.
    if (found == state.details.end())
        return;
    state.details.erase(found);
    replaceState(std::move(state));
}

void XTWStore::disableAnyServerAndAnyDiskCleaning()
{
    State state = *snapshot();
    // Changes the State in memory only; nothing here saves it.
    state.detailsForDisks->setMode(CleanMode::ignore);
    state.detailsForServers->setMode(CleanMode::ignore);
    replaceState(std::move(state));
}

std::optional<XFSDiskOrDirectory> XTWStore::detailsForURL(const URL &url, bool canPickDetailsFromDefaults,
                                                          bool returnNilIfShouldntClean) const
{
    std::optional<TWVolumeInfo> ignoredInfo;
    // The two overloads differ only in whether shouldIgnoreVolume also gets a white list; an
    // ignored volume has no record.
    if (XEngine::shouldIgnoreVolume(url, ignoredInfo))
        return std::nullopt;
    return recordGoverning(url, canPickDetailsFromDefaults, returnNilIfShouldntClean);
}

std::optional<XFSDiskOrDirectory> XTWStore::detailsForURL(const URL &url, bool canPickDetailsFromDefaults,
                                                          bool returnNilIfShouldntClean,
                                                          const std::vector<std::string> &whiteList) const
{
    std::optional<TWVolumeInfo> ignoredInfo;
    if (XEngine::shouldIgnoreVolume(url, ignoredInfo, whiteList))
        return std::nullopt;
    return recordGoverning(url, canPickDetailsFromDefaults, returnNilIfShouldntClean);
}

std::optional<XFSDiskOrDirectory> XTWStore::recordGoverning(const URL &url, bool canPickDetailsFromDefaults,
                                                            bool returnNilIfShouldntClean) const
{
    const std::shared_ptr<const State> state = snapshot();
    // Only records on the URL's own disk, by disk key, are candidates in both passes below.
    const std::string diskKey = TWKeyForDisk(url.path());
    const std::string path = normalisedPath(url.path());

    // A record is matched by its path as stored and as resolved: a folder chosen through a link
    // or ".." is reached by its real path.
    const auto recordPaths = [](const XFSDiskOrDirectory &record) {
        std::vector<std::string> paths{normalisedPath(record.path())};
        if (record.resolvedPath() != record.path())
            paths.push_back(normalisedPath(record.resolvedPath()));
        return paths;
    };
    std::optional<XFSDiskOrDirectory> result;
    // Exact match first: when several records match, the last in the list wins.
    for (const XFSDiskOrDirectory &record : state->details) {
        if (record.uniqueDiskKey() != diskKey)
            continue;
        for (const std::string &recordPath : recordPaths(record)) {
            if (recordPath == path)
                result = record;
        }
    }
    // Then the longest path that begins the URL's path, with ties keeping the earlier record.
    // Example: records "/volumes/data/" (14 characters) and "/volumes/data/work/" (19) with URL
    // "/Volumes/Data/Work/Sub" both match, and the second is chosen.
    if (!result) {
        std::size_t longest = 0;
        for (const XFSDiskOrDirectory &record : state->details) {
            if (record.uniqueDiskKey() != diskKey)
                continue;
            for (const std::string &recordPath : recordPaths(record)) {
                if (path.starts_with(recordPath) && recordPath.size() > longest) {
                    longest = recordPath.size();
                    result = record;
                }
            }
        }
    }
    // With no record of its own, a server volume falls to the servers record and a non-Mac disk to
    // the disks record; a Mac disk, or a volume whose information cannot be read (non-zero
    // result), gets nothing.
    if (!result && canPickDetailsFromDefaults) {
        TWVolumeInfo info;
        if (CFUGetVolumeInfo(url.path(), &info) == 0) {
            if (info.isServer())
                result = state->detailsForServers;
            else if (!info.isMacDisk())
                result = state->detailsForDisks;
        }
    }
    // Ignore and ask-to-clean records give nullopt here; the catch-all records are not tried
    // instead.
    if (result && returnNilIfShouldntClean && result->mode() != CleanMode::alwaysClean)
        return std::nullopt;
    return result;
}

bool XTWStore::addDetailsForVolumeAtPath(const std::string &path, CleanMode mode)
{
    // The folder as the kernel names it: a folder chosen through a link or ".." is kept by its
    // real path, which is what every clean reaches and compares.
    XFSDiskOrDirectory record(physicalPath(path).value_or(path), mode);
    // The new record takes the black-list items gathered from every existing record.
    record.update(blackListItems());

    State state = *snapshot();
    // A record whose storage key already exists is refused with a beep and false.
    if (std::find(state.details.begin(), state.details.end(), record) != state.details.end()) {
        Beep::play();
        return false;
    }
    state.details.push_back(record);
    replaceState(std::move(state));
    // Saved at once rather than through the throttle, before other processes are told of the new
    // storage key.
    save();
    TarnwickStore::sharedInstance().broadcastChanges(record.storageKey());
    return true;
}

std::vector<XTWStore::BlackListItem> XTWStore::allBlackListItems()
{
    // The black list of the shared store, for callers without a store.
    return shared().blackListItems();
}

std::vector<XTWStore::BlackListItem> XTWStore::blackListItems() const
{
    std::vector<BlackListItem> items;
    std::set<std::string> seen;
    for (const XFSDiskOrDirectory &record : allRecords(*snapshot())) {
        for (const XFSDetailsFlagItem &item : record.detailsFlags()) {
            // Each black-list key is kept once, from the first record that has it, in allRecords
            // order: catch-all records first.
            if (item.type() == XFSDetailsFlagItem::ItemType::blacklist && seen.insert(item.uniqueKey()).second)
                items.push_back(BlackListItem{item.uniqueKey(), item.fsName()});
        }
    }
    return items;
}

std::vector<std::string> XTWStore::whiteList()
{
    std::vector<std::string> paths;
    // Only dictionary entries with a string "path" count; any other entry is skipped.
    for (const Value &element : arrayInPreferences("whitelistFolders")) {
        const Dictionary *dictionary = element.asDictionary();
        if (!dictionary)
            continue;
        const Value *path = entry(*dictionary, "path");
        if (path && path->asString())
            paths.push_back(*path->asString());
    }
    return paths;
}

std::vector<std::string> XTWStore::whiteListInForce()
{
    return WhiteListResolutions::shared().inForce(whiteList());
}

std::string XTWStore::neverDeleteFileExtensions()
{
    // An empty string when nothing is stored; the same holds for the Mac OS types below.
    return PreferencesSupport::standardUserDefaults().stringForKey("neverDeleteFileExtensions").value_or("");
}

std::string XTWStore::neverDeleteMacOSTypes()
{
    return PreferencesSupport::standardUserDefaults().stringForKey("neverDeleteMacOSTypes").value_or("");
}

void XTWStore::mergeBlackListIntoAllDetailsOnce()
{
    UserDefaults &defaults = PreferencesSupport::standardUserDefaults();
    // The flag is set only after a successful save, so a failed run is tried again at the next
    // launch.
    if (defaults.boolForKey("mergeBlackListIntoAllDetailsOnce"))
        return;

    Array list;
    for (const Value &element : arrayInPreferences("blacklistFolders")) {
        // Only dictionary entries are passed on to the merge.
        if (element.asDictionary())
            list.push_back(element);
    }

    State state = *snapshot();
    // The catch-all records get the same items as every user record.
    state.detailsForDisks->mergeBlackListItems(list);
    state.detailsForServers->mergeBlackListItems(list);
    for (XFSDiskOrDirectory &record : state.details)
        record.mergeBlackListItems(list);
    replaceState(std::move(state));

    // The migration counts as done only once its result is on disk; otherwise it runs again
    // at the next launch rather than losing the old black list.
    if (save())
        defaults.setObject(Value(true), "mergeBlackListIntoAllDetailsOnce");
}

void XTWStore::updateNeverDeleteItemsForNewPrefsFormat()
{
    UserDefaults &defaults = PreferencesSupport::standardUserDefaults();
    // Copies each non-empty string from the older "preferences" dictionary to its own top-level
    // key; the done flag is set even when nothing was there to copy.
    if (defaults.boolForKey("updatedNeverDeleteItemsForNewPrefsFormat"))
        return;
    if (const std::optional<Dictionary> preferences = defaults.dictionaryForKey(preferencesKey)) {
        for (const char *key : {"neverDeleteFileExtensions", "neverDeleteMacOSTypes"}) {
            const Value *list = entry(*preferences, key);
            if (list && list->asString() && !list->asString()->empty())
                defaults.setObject(*list, key);
        }
    }
    defaults.setObject(Value(true), "updatedNeverDeleteItemsForNewPrefsFormat");
}

void XTWStore::accessSecurityScopedSourceItems()
{
    std::vector<URL> previous;
    {
        std::lock_guard lock(m_scopedURLsMutex);
        // Accesses opened by the previous call are stopped first, so calling this again after
        // volumes change replaces rather than adds to the open set.
        previous.swap(m_activeScopedURLs);
    }
    for (const URL &url : previous)
        SecurityScopedBookmark::stopAccessing(url.path());

    UserDefaults &defaults = PreferencesSupport::standardUserDefaults();
    const std::shared_ptr<const State> state = snapshot();
    std::vector<URL> opened;
    for (const URL &volume : VolumeList::buildRWVolumeURLList()) {
        // Always appended: the root volume gives "//", which no record path begins with, so
        // records on the start-up disk are left to its own grant.
        const std::string volumePath = QString::fromStdString(volume.path()).toLower().toStdString() + "/";
        for (const XFSDiskOrDirectory &record : state->details) {
            // Only always-clean records lying under this volume's path are opened; their bookmark
            // data is stored under bookmarkKeyPrefix plus the storage key.
            if (record.mode() != CleanMode::alwaysClean || !normalisedPath(record.path()).starts_with(volumePath))
                continue;
            const std::optional<Value> bookmark = defaults.objectForKey(bookmarkKeyPrefix + record.storageKey());
            if (!bookmark || !bookmark->asData())
                continue;
            std::string path;
            try {
                path = SecurityScopedBookmark::resolve(*bookmark->asData(),
                                                       SecurityScopedBookmark::scopedResolutionOptions);
            } catch (const Error &) {
                // A bookmark that cannot be resolved is skipped; the others still open.
                continue;
            }
            if (SecurityScopedBookmark::startAccessing(path))
                opened.push_back(URL::fileURLWithPath(path));
        }
    }
    // Only the accesses that started are kept, for the next call to stop.
    std::lock_guard lock(m_scopedURLsMutex);
    m_activeScopedURLs = std::move(opened);
}

bool XTWStore::resolveSecurityBookmark(bool askIfMissing)
{
    UserDefaults &defaults = PreferencesSupport::standardUserDefaults();
    const std::optional<Value> stored = defaults.objectForKey(SelectStartupDisk::rootBookmarkKey);
    // A stored grant that fails to resolve or whose access does not start is removed, so it is not
    // tried again.
    if (stored && stored->asData()) {
        try {
            // The access stays open for the life of the process.
            const std::string path = SecurityScopedBookmark::resolve(*stored->asData(),
                                                                     SecurityScopedBookmark::scopedResolutionOptions);
            if (SecurityScopedBookmark::startAccessing(path))
                return true;
        } catch (const Error &) {
        }
        defaults.removeObjectForKey(SelectStartupDisk::rootBookmarkKey);
    }
    // Without asking, a missing or failed grant simply gives false.
    if (!askIfMissing)
        return false;

    const std::optional<std::string> diskName = TWFileManager::startupDiskDisplayNameIfPossible();
    // The disk's name goes into the message when it can be read and is not empty, otherwise a
    // general request is shown.
    const std::string message = diskName && !diskName->empty() ? "Please choose the disk named " + *diskName
                                                               : std::string("Please choose your startup disk.");
    Alert alert = Alert::alert(message, "Choose...", std::string("Cancel"), std::nullopt,
                               std::string("To grant Tarnwick permission to keep any local or network disk clean "
                                           "you'll need to choose your computer's startup disk.\nIf you do not wish to "
                                           "do this you can add individual disks to clean by click the + button in "
                                           "the preferences window."));
    // Only the first button, "Choose...", goes on to the disk chooser; Cancel returns false.
    if (alert.runModal() != Alert::firstButtonReturn)
        return false;
    // A grant stored here is opened by the next resolution.
    SelectStartupDisk selector;
    return selector.selectStartupDiskAndStoreBookmark();
}

void XTWStore::resolveSecurityBookmarkAtStartup()
{
    // Runs on the shared store, creating and loading it on first use.
    shared().resolveSecurityBookmarkAtStartupForThisStore();
}

void XTWStore::resolveSecurityBookmarkAtStartupForThisStore()
{
    // Option held lets the user give the grant afresh.
    if (IsOptionKeyDown())
        PreferencesSupport::standardUserDefaults().removeObjectForKey(SelectStartupDisk::rootBookmarkKey);
    // At start-up the user is never asked; a missing or failed grant only turns the catch-all
    // cleaning off.
    if (resolveSecurityBookmark(false))
        return;
    // Without the start-up disk's grant the catch-all records clean nothing.
    disableAnyServerAndAnyDiskCleaning();
}

std::vector<URL> XTWStore::activeScopedURLs() const
{
    // A copy is returned under the lock, so the caller's list stays unchanged by a later
    // accessSecurityScopedSourceItems.
    std::lock_guard lock(m_scopedURLsMutex);
    return m_activeScopedURLs;
}
