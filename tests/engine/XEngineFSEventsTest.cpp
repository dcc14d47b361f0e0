/*
 * Tests of the background watcher XEngineFSEvents and of its FileSystemEventStream. They check
 * which roots the store's records choose, that batches are cleaned only after the latency window,
 * and that the cleaner's own deletions cause no batches. They also cover batches dropped during
 * disc burning, cleaning before eject, kept folders that are moved or replaced, re-watching after
 * removal, records stored through links or "..", scheduled cleans, and re-choosing roots when
 * records change. The fixture counts the active engines at SetUp. stopWatcher and batchesDone wait
 * until that count returns, so a test ends only after every batch engine it caused is gone. Many
 * tests prove the watcher has caught up by writing to a sentinel folder.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <set>
#include <sys/mount.h>
#include <unistd.h>

#include "DiscRecordingWatcher.h"
#include "EngineFixture.h"
#include "FileSystemEventStream.h"
#include "MountTable.h"
#include "PretendBurningMachine.h"
#include "ScopedMount.h"
#include "TestSupport.h"
#include "VolumeFactsSource.h"
#include "VolumeUnmounter.h"
#include "XEngineFSEvents.h"
#include "XTWStore.h"
#include "../store/LogCapture.h"
#include "Logger.h"
#include "PreferencesSupport.h"
#include "UserDefaults.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using CleanMode = XFSDiskOrDirectory::CleanMode;

namespace
{
// Falls back to the unresolved path when realpath fails, for example because the path no longer
// exists, so callers always get a string to compare.
std::string realPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

bool contains(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

class XEngineFSEventsTest : public EngineFixture
{
protected:
    // Engines left active by fixture setup are counted here, so later waits compare against this
    // baseline rather than zero.
    void SetUp() override
    {
        EngineFixture::SetUp();
        m_activeBefore = XEngine::activeEngines().size();
    }

    // The watcher's thread is gone; its last batches finish cleaning before the store goes.
    void stopWatcher(std::optional<XEngineFSEvents> &watcher)
    {
        // Destroying the watcher stops its thread first. The wait that follows lets already
        // delivered batches finish, up to 20 s.
        watcher.reset();
        EXPECT_TRUE(runEventLoopUntil([&] { return XEngine::activeEngines().size() == m_activeBefore; }, 20s));
    }

    bool waitForRoot(const XEngineFSEvents &watcher, const std::string &folder)
    {
        // Watched roots are compared in resolved form, so the folder is passed through realPath
        // first.
        return runEventLoopUntil([&] { return contains(watcher.watchedRoots(), realPath(folder)); }, 20s);
    }

    // What the runs' windows do when they close: their engines leave.
    void closeWindows()
    {
        // Parents that have already gone are skipped. Each live one is told its window closed,
        // which lets its engine leave the active list.
        for (const std::weak_ptr<XEngineParent> &parent : m_windows->m_parents) {
            if (const std::shared_ptr<XEngineParent> engine = parent.lock())
                engine->progressWindowClosed();
        }
    }

    // Every batch made so far has been cleaned.
    bool batchesDone() { return runEventLoopUntil([&] { return XEngine::activeEngines().size() == m_activeBefore; }, 20s); }

    // A record as an earlier version saved it: its folder named as the user named it, through a
    // link or "..", and read back from the preferences.
    static void storeRecordSavedEarlier(const std::string &path)
    {
        // Writes the record straight into the "preferences" dictionary under "sourceItems", keyed
        // by its storage key, so the path stays exactly as given. Other stored items are kept, and
        // load makes the store read it all back.
        const XFSDiskOrDirectory record(path, CleanMode::alwaysClean);
        UserDefaults &defaults = PreferencesSupport::standardUserDefaults();
        Dictionary preferences = defaults.dictionaryForKey("preferences").value_or(Dictionary());
        Dictionary items;
        if (const auto found = preferences.find("sourceItems"); found != preferences.end() && found->second.asDictionary())
            items = *found->second.asDictionary();
        items.insert_or_assign(record.storageKey(), Value(record.toDictionary()));
        preferences.insert_or_assign("sourceItems", Value(std::move(items)));
        defaults.setObject(Value(std::move(preferences)), "preferences");
        XTWStore::shared().load();
    }

    static XFSDiskOrDirectory recordOf(const std::string &folder)
    {
        // Expects the store to report the folder's own record, not one for an enclosing folder. If
        // it finds none, an ignore-mode record stands in so callers still get a value.
        const std::optional<XFSDiskOrDirectory> record =
            XTWStore::shared().detailsForURL(URL::fileURLWithPath(folder), false, false);
        EXPECT_TRUE(record && record->path() == folder) << folder;
        return record.value_or(XFSDiskOrDirectory(folder, CleanMode::ignore));
    }

    std::size_t m_activeBefore = 0;
};
}

TEST_F(XEngineFSEventsTest, MetadataMadeInAnAlwaysCleanFolderIsCleanedWithinTwoWindows)
{
    const std::string watched = folder("Watched");
    const std::string ignored = folder("Watched/Ignored");
    const std::string asked = folder("Asked");
    ASSERT_TRUE(XTWStore::shared().addDetailsForVolumeAtPath(watched, CleanMode::alwaysClean));
    ASSERT_TRUE(XTWStore::shared().addDetailsForVolumeAtPath(ignored, CleanMode::ignore));
    ASSERT_TRUE(XTWStore::shared().addDetailsForVolumeAtPath(asked, CleanMode::askToClean));

    // Always-clean folders are watched, ask-to-clean folders are not, and an ignored folder inside
    // a watched one appears among the excluded roots.
    const XEngineFSEvents::Roots roots = XEngineFSEvents::chooseRoots();
    EXPECT_TRUE(contains(roots.watched, watched));
    EXPECT_FALSE(contains(roots.watched, asked));
    EXPECT_FALSE(contains(roots.watched, ignored));
    EXPECT_TRUE(contains(roots.excluded, ignored));

    std::optional<XEngineFSEvents> watcher(std::in_place, FileSystemEventStream::applicationLatency);
    watcher->makeThread();
    ASSERT_TRUE(waitForRoot(*watcher, watched));

    QElapsedTimer clock;
    clock.start();
    fs::create_directories(watched + "/New/Deeper");
    writeFile(watched + "/New/Deeper/.DS_Store", "x");
    writeFile(ignored + "/.DS_Store", "x");
    writeFile(asked + "/.DS_Store", "x");
    // The deep file is created after the watch starts, in a folder that did not exist before, and
    // must be cleaned within two latency windows.
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(watched + "/New/Deeper/.DS_Store"); },
                                  2 * FileSystemEventStream::applicationLatency));
    // The lower bound checks that the clean waited for the batch window rather than acting on the
    // first event.
    EXPECT_GE(clock.elapsed(), 5000) << "a batch waits for its window";
    EXPECT_TRUE(fileExists(ignored + "/.DS_Store"));
    EXPECT_TRUE(fileExists(asked + "/.DS_Store"));
    stopWatcher(watcher);
}

TEST_F(XEngineFSEventsTest, TheCleanersOwnDeletionsMakeNoBatch)
{
    setDiskOptions({{"dsstore", true}, {"thumbsdb", true}, {"appledouble_netatalk", true}, {"eaDir_Synology", true}});
    file("Meta/.DS_Store");
    file("Meta/Thumbs.db");
    file("Meta/.AppleDouble/deeper/._a");
    file("Meta/@eaDir/thumb/SYNOPHOTO_THUMB_S.jpg");
    file("Meta/kept.txt");
    folder("Sentinel");
    std::vector<std::vector<std::string>> batches;
    // A bare event stream with a 300 ms window. Every batch it delivers is recorded, so the test
    // can see exactly which folders were reported.
    FileSystemEventStream stream(300ms, [&](const std::vector<std::string> &folders) { batches.push_back(folders); });
    ASSERT_TRUE(stream.start());
    stream.setRoots({m_docs});

    // A manual clean removes metadata files and whole metadata folders, nested contents included,
    // while the stream is watching.
    makeEngine(false)->clean(URL::fileURLWithPath(path("Meta")), std::nullopt);
    ASSERT_FALSE(fileExists(path("Meta/.DS_Store")));
    ASSERT_FALSE(fileExists(path("Meta/.AppleDouble")));
    ASSERT_FALSE(fileExists(path("Meta/@eaDir")));

    // Writing into Sentinel after the deletions gives a change whose report proves the stream has
    // caught up. By then any batch caused by the deletions would have arrived too.
    writeFile(path("Sentinel/touch"), "x");
    const std::string sentinel = realPath(path("Sentinel"));
    const auto reported = [&batches] {
        std::set<std::string> folders;
        for (const std::vector<std::string> &batch : batches)
            folders.insert(batch.begin(), batch.end());
        return folders;
    };
    ASSERT_TRUE(runEventLoopUntil([&] { return reported().contains(sentinel); }, 20s));
    // The union of all batches must be the sentinel alone: none of the clean's deletions made a
    // batch.
    EXPECT_EQ(reported(), std::set<std::string>{sentinel});
}

TEST_F(XEngineFSEventsTest, AWalkOfATreeNamedThroughALinkMakesNoBatchOfItsOwnDeletions)
{
    setDiskOptions({{"dsstore", true}, {"appledouble", true}, {"volumeAttrs", false}, {"securityData", false},
                    {"tags", false}, {"aliasData", false}, {"colorLabels", false}, {"customIcons", false}});
    for (const char *name : {"Tree/.DS_Store", "Tree/a/.DS_Store", "Tree/a/b/.DS_Store", "Tree/a/b/x", "Tree/a/b/._x"})
        file(name);
    folder("Sentinel");
    const std::string link = path("Link");
    ASSERT_EQ(symlink("Tree", link.c_str()), 0);
    std::vector<std::vector<std::string>> batches;
    FileSystemEventStream stream(300ms, [&](const std::vector<std::string> &folders) { batches.push_back(folders); });
    ASSERT_TRUE(stream.start());
    stream.setRoots({m_docs});

    // The user names the tree through the link: the walk reaches it by its real path.
    XEngine::cleanInResponseToUserRequest({URL::fileURLWithPath(link)}, false);
    ASSERT_TRUE(waitForFinishedRuns(1));
    ASSERT_FALSE(fileExists(path("Tree/a/b/.DS_Store")));
    ASSERT_FALSE(fileExists(path("Tree/a/b/._x")));

    writeFile(path("Sentinel/touch"), "x");
    const std::string sentinel = realPath(path("Sentinel"));
    std::set<std::string> reported;
    // Each poll merges every batch so far into the set. Merging again is harmless because a set
    // keeps one copy of each folder.
    ASSERT_TRUE(runEventLoopUntil([&] {
        for (const std::vector<std::string> &batch : batches)
            reported.insert(batch.begin(), batch.end());
        return reported.contains(sentinel);
    }, 20s));
    EXPECT_EQ(reported, std::set<std::string>{sentinel});
    // The run's window closes, and its engine goes, before the next test counts the engines.
    closeWindows();
    EXPECT_TRUE(batchesDone());
}

TEST_F(XEngineFSEventsTest, ABatchArrivingWhileADiscIsBurntIsDropped)
{
    const std::string watched = folder("Burnt");
    const std::string later = folder("Burnt/Later");
    ASSERT_TRUE(XTWStore::shared().addDetailsForVolumeAtPath(watched, CleanMode::alwaysClean));
    std::optional<XEngineFSEvents> watcher(std::in_place, 300ms);
    watcher->makeThread();
    ASSERT_TRUE(waitForRoot(*watcher, watched));

    std::optional<PretendBurningMachine> machine(std::in_place);
    // The pretend burning machine must make the watcher see a busy drive before the test writes
    // anything.
    ASSERT_TRUE(DiscRecordingWatcher::shared().isBusyBurning());

    // Ten windows long nothing is cleaned while the drive is busy.
    writeFile(watched + "/.DS_Store", "x");
    // Three seconds are ten 300 ms windows, so several batch windows pass while the drive is busy.
    runEventLoopFor(3s);
    EXPECT_TRUE(fileExists(watched + "/.DS_Store"));

    // The drive is removed before the machine is destroyed, and the busy state must end with the
    // removal.
    machine->removeDrive();
    EXPECT_FALSE(DiscRecordingWatcher::shared().isBusyBurning());
    machine.reset();

    // A later batch is cleaned, without the dropped one's folder.
    writeFile(later + "/.DS_Store", "x");
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(later + "/.DS_Store"); }, 20s));
    EXPECT_TRUE(fileExists(watched + "/.DS_Store")) << "a dropped batch is not cleaned later";
    stopWatcher(watcher);
}

TEST_F(XEngineFSEventsTest, EjectingThroughTarnwickCleansTheVolumeFirstAndThenUnmounts)
{
    if (!isRoot())
        GTEST_SKIP() << "ejecting needs a real mount (run as root)";
    // The real system's volume facts, for a real volume.
    VolumeFactsSource::setCurrentForTesting(nullptr);
    setDiskOptions({{"dsstore", true}, {"onlyCleanManually", false}});
    const std::string volume = m_environment.volumesFolder() + "/RAMDISK";
    fs::create_directories(volume);
    const ScopedMount ram("ramfs", volume);
    ASSERT_TRUE(ram.isMounted()) << ram.failure();
    writeFile(volume + "/.DS_Store", "x");
    writeFile(volume + "/kept.txt", "x");
    // A second view of the same file system, to look at it once the volume is unmounted.
    TemporaryDirectory view;
    // A bind mount gives a second path to the same ramfs. Its files can still be read after the
    // volume's own mount point is gone.
    ASSERT_EQ(mount(volume.c_str(), view.path().c_str(), nullptr, MS_BIND, nullptr), 0);

    std::optional<XEngineFSEvents> watcher(std::in_place, 300ms);
    watcher->makeThread();
    ASSERT_TRUE(waitForRoot(*watcher, volume)) << "an always-clean volume is watched";

    std::optional<bool> unmounted;
    // The callback records the result. Right after the call nothing is set yet, because the
    // unmount finishes later on the event loop.
    VolumeUnmounter::unmountAndEjectDeviceAtPathAsync(volume, [&unmounted](bool result) { unmounted = result; });
    EXPECT_FALSE(unmounted) << "the caller does not wait";
    ASSERT_TRUE(runEventLoopUntil([&] { return unmounted.has_value(); }, 30s));
    EXPECT_TRUE(*unmounted);
    // The mount point must be gone from the current mount table, and the bind view must show
    // .DS_Store removed but kept.txt intact.
    EXPECT_FALSE(MountTable::current().mountAt(volume));
    EXPECT_FALSE(fileExists(view.file(".DS_Store"))) << "cleaned before the unmount";
    EXPECT_TRUE(fileExists(view.file("kept.txt")));
    stopWatcher(watcher);
    // The lazy detach removes the bind view even if something still uses it.
    umount2(view.path().c_str(), MNT_DETACH);
}

TEST_F(XEngineFSEventsTest, AKeptFolderWhosePathComesToNameAnotherFolderIsNeverConfusedWithIt)
{
    // Two kept folders and a third to tell when the watcher has caught up; folders elsewhere
    // with the same inner names, as another user could put at the kept folders' paths.
    TemporaryDirectory elsewhere;
    // Each folder gets a sub/.DS_Store, so any folder that is wrongly cleaned loses a file the
    // test can check.
    for (const std::string &folder : {path("Team/Project"), path("Second"), elsewhere.file("Team/Project"),
                                      elsewhere.file("Outside")}) {
        fs::create_directories(folder + "/sub");
        writeFile(folder + "/sub/.DS_Store", "x");
    }
    const std::string sentinel = folder("Sentinel");
    for (const std::string &kept : {path("Team/Project"), path("Second"), sentinel})
        ASSERT_TRUE(XTWStore::shared().addDetailsForVolumeAtPath(kept, CleanMode::alwaysClean));
    std::optional<XEngineFSEvents> watcher(std::in_place, 300ms);
    watcher->makeThread();
    for (const std::string &kept : {path("Team/Project"), path("Second"), sentinel})
        ASSERT_TRUE(waitForRoot(*watcher, kept));
    // Logging is captured only after all roots are watched, so only the moves below can produce
    // the lines counted.
    LogCapture log;

    // The folder above the first renamed and another folder put in its place; the second
    // exchanged with a folder outside. Then changes in all four.
    ASSERT_EQ(rename(path("Team").c_str(), path("Team.moved").c_str()), 0);
    ASSERT_EQ(rename(elsewhere.file("Team").c_str(), path("Team").c_str()), 0);
    // RENAME_EXCHANGE swaps the two paths in one step. Second's path then holds the old Outside
    // folder, and the kept folder sits at Outside's path.
    ASSERT_EQ(renameat2(AT_FDCWD, path("Second").c_str(), AT_FDCWD, elsewhere.file("Outside").c_str(),
                        RENAME_EXCHANGE),
              0);
    // The test waits until the watcher has logged both kept folders as moved or replaced before
    // making the changes.
    ASSERT_TRUE(runEventLoopUntil([&] {
        return log.countContaining(std::string(": ") + WatchedRoot::movedOrReplacedReason) >= 2;
    }, 20s));
    // Changes go into both kept folders at their new places and into both folders now at the kept
    // paths.
    for (const std::string &changed : {path("Team.moved/Project/sub"), path("Team/Project/sub"),
                                       elsewhere.file("Outside/sub"), path("Second/sub")})
        writeFile(changed + "/changed.txt", "x");
    writeFile(sentinel + "/.DS_Store", "x");
    // The sentinel's file being cleaned shows the watcher has processed those changes, and
    // batchesDone waits for their engines to finish.
    ASSERT_TRUE(runEventLoopUntil([&] { return !fileExists(sentinel + "/.DS_Store"); }, 20s));
    ASSERT_TRUE(batchesDone());

    EXPECT_TRUE(fileExists(path("Team/Project/sub/.DS_Store"))) << "the folder now at the first's path";
    EXPECT_TRUE(fileExists(path("Second/sub/.DS_Store"))) << "the outside folder now at the second's path";
    for (const std::string &kept : {path("Team/Project"), path("Second")})
        EXPECT_EQ(log.countContaining("Not cleaned: " + kept + ": " + WatchedRoot::movedOrReplacedReason), 1u) << kept;
    stopWatcher(watcher);
}

TEST_F(XEngineFSEventsTest, AKeptFolderRemovedAndMadeAgainOrMovedAwayAndBackIsWatchedAgain)
{
    const std::string kept = folder("Kept");
    ASSERT_TRUE(XTWStore::shared().addDetailsForVolumeAtPath(kept, CleanMode::alwaysClean));
    std::optional<XEngineFSEvents> watcher(std::in_place, 300ms);
    watcher->makeThread();
    ASSERT_TRUE(waitForRoot(*watcher, kept));

    // The kept folder is removed and made again under the same path. A change inside the new
    // folder must still be cleaned.
    fs::remove_all(kept);
    fs::create_directories(kept + "/again");
    writeFile(kept + "/again/.DS_Store", "x");
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(kept + "/again/.DS_Store"); }, 20s));

    // The folder is moved away and back. The root must be reported as watched again before the new
    // file is written.
    fs::rename(kept, path("Away"));
    fs::rename(path("Away"), kept);
    ASSERT_TRUE(waitForRoot(*watcher, kept));
    writeFile(kept + "/again/.DS_Store", "x");
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(kept + "/again/.DS_Store"); }, 20s));
    stopWatcher(watcher);
}

TEST_F(XEngineFSEventsTest, AFolderChosenThroughALinkOrDotDotIsCleanedInTheBackground)
{
    const std::string real = folder("Real");
    const std::string other = folder("Other");
    ASSERT_EQ(symlink(real.c_str(), path("Linked").c_str()), 0);
    // As an earlier version stored them; a new record keeps the real path itself.
    storeRecordSavedEarlier(path("Linked"));
    storeRecordSavedEarlier(real + "/../Other");
    std::optional<XEngineFSEvents> watcher(std::in_place, 300ms);
    watcher->makeThread();
    ASSERT_TRUE(waitForRoot(*watcher, real));
    ASSERT_TRUE(waitForRoot(*watcher, other));

    for (const std::string &folder : {real, other})
        writeFile(folder + "/.DS_Store", "x");
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(real + "/.DS_Store") && !fileExists(other + "/.DS_Store"); },
                                  20s));
    stopWatcher(watcher);
}

TEST_F(XEngineFSEventsTest, AScheduledCleanOfAKeptFolderMovedAwayLeavesWhatTookItsPlace)
{
    const std::string kept = folder("Team/Project");
    file("Team/Project/.DS_Store");
    TemporaryDirectory elsewhere;
    fs::create_directories(elsewhere.file("Team/Project/sub"));
    writeFile(elsewhere.file("Team/Project/.DS_Store"), "x");
    writeFile(elsewhere.file("Team/Project/sub/.DS_Store"), "x");
    ASSERT_TRUE(XTWStore::shared().addDetailsForVolumeAtPath(kept, CleanMode::alwaysClean));
    std::optional<XEngineFSEvents> watcher(std::in_place, 300ms);
    watcher->makeThread();
    ASSERT_TRUE(waitForRoot(*watcher, kept));
    LogCapture log;

    fs::rename(path("Team"), path("Team.moved"));
    fs::rename(elsewhere.file("Team"), path("Team"));
    // The snapshot of the folder now at the kept path is taken before any clean, and the scheduled
    // clean must leave it exactly so.
    const auto before = treeSnapshot(path("Team"));
    const std::string line = "Not cleaned: " + kept + ": " + WatchedRoot::movedOrReplacedReason;
    ASSERT_TRUE(runEventLoopUntil([&] { return log.countContaining(line) == 1; }, 20s)) << "the watcher saw it go";

    // The scheduled clean names the kept path after the watcher has already seen that the folder
    // moved away.
    XEngine::cleanScheduled({URL::fileURLWithPath(kept)});
    ASSERT_TRUE(waitForFinishedRuns(1));
    EXPECT_EQ(treeSnapshot(path("Team")), before) << "the folder that took the kept one's place";
    {
        // The mutex guards the displays. The last feedback line of the latest run must be the same
        // "not cleaned" line the log showed.
        std::lock_guard lock(m_windows->m_mutex);
        ASSERT_FALSE(m_windows->m_displays.empty());
        EXPECT_EQ(m_windows->m_displays.back()->feedback().back(), line) << "the run's last word";
    }
    // The moved original is not followed either: its .DS_Store is still there.
    EXPECT_TRUE(fileExists(path("Team.moved/Project/.DS_Store")));
    closeWindows();
    stopWatcher(watcher);
}

TEST_F(XEngineFSEventsTest, EveryChangeOfTheRecordsChoosesTheRootsAgain)
{
    const std::string kept = folder("Kept");
    const std::string left = folder("Kept/Left");
    const std::string later = folder("Later");
    XTWStore &store = XTWStore::shared();
    ASSERT_TRUE(store.addDetailsForVolumeAtPath(kept, CleanMode::alwaysClean));
    ASSERT_TRUE(store.addDetailsForVolumeAtPath(left, CleanMode::ignore));
    ASSERT_TRUE(store.addDetailsForVolumeAtPath(later, CleanMode::ignore));
    std::optional<XEngineFSEvents> watcher(std::in_place, 300ms);
    watcher->makeThread();
    ASSERT_TRUE(waitForRoot(*watcher, kept));

    // A clean by hand switches a "Don't Clean" folder to always clean: from then on it is kept
    // clean in the background too.
    XEngine::cleanInResponseToUserRequest({URL::fileURLWithPath(later)}, false);
    ASSERT_TRUE(waitForFinishedRuns(1));
    closeWindows();
    ASSERT_EQ(recordOf(later).mode(), CleanMode::alwaysClean);
    EXPECT_TRUE(madeAndCleanedInTheBackground(later + "/.DS_Store"));

    // Switched away again, as the window's buttons store it, it is no longer watched.
    store.update(recordOf(later).copyWithNewCleanMode(CleanMode::ignore));
    ASSERT_TRUE(runEventLoopUntil([&] { return !contains(watcher->watchedRoots(), realPath(later)); }, 20s));
    writeFile(later + "/.DS_Store", "x");
    writeFile(left + "/.DS_Store", "x");
    // A file cleaned in the kept folder marks a point by which the earlier writes have been seen.
    // batchesDone then ensures their batches are finished.
    EXPECT_TRUE(madeAndCleanedInTheBackground(kept + "/.DS_Store"));
    ASSERT_TRUE(batchesDone());
    EXPECT_TRUE(fileExists(later + "/.DS_Store"));
    EXPECT_TRUE(fileExists(left + "/.DS_Store"));

    // Removed from the list, the "Don't Clean" folder inside the kept one is kept clean with it.
    store.remove(recordOf(left));
    EXPECT_TRUE(madeAndCleanedInTheBackground(left + "/.DS_Store"));
    EXPECT_TRUE(fileExists(later + "/.DS_Store"));
    stopWatcher(watcher);
}
