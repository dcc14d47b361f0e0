/*
 * Tests of how XEngine cleans folders and volumes: which metadata kinds it removes, when
 * background and manual engines differ, what a simulation leaves untouched, how white-list entries
 * made through links keep volume root folders, how it copes with a share that stops answering, how
 * often it re-cleans a folder, and what it counts as deleted. Most tests follow the same pattern.
 * They set disk options or store records, make files under the fixture's documents folder or a
 * test volume, run one engine call, and then check which files still exist. The last test checks
 * that the list of writable volumes is built from a parsed mount table.
 */
#include <QElapsedTimer>

#include <cstring>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "../store/LogCapture.h"
#include "../ui/UnansweredShares.h"
#include "EngineFixture.h"
#include "MountAnswers.h"
#include "MountTable.h"
#include "PreferencesSupport.h"
#include "ScopedMount.h"
#include "StatisticsManager.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "VolumeList.h"
#include "XTWStore.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
using XEngineCleanTest = EngineFixture;

// Turns off every attribute-keeping option in the list. Tests start from this map when AppleDouble
// files such as "._a" are expected to be removable.
const std::map<std::string, bool> noKeptAttributes = {
    {"volumeAttrs", false}, {"securityData", false}, {"tags", false},
    {"aliasData", false},   {"colorLabels", false},  {"customIcons", false},
};

// Compares shared_ptr identity with each entry of the active list, so only this very engine object
// matches.
bool isActive(const std::shared_ptr<XEngine> &engine)
{
    const auto &engines = XEngine::activeEngines();
    return std::find(engines.begin(), engines.end(), engine) != engines.end();
}
}

TEST_F(XEngineCleanTest, AnEngineIsListedAfterTheCurrentEventAndFreedOnceRemoved)
{
    std::shared_ptr<XEngine> engine = XEngine::make(false, true, false, false, false);
    // Right after make the engine is not yet listed, so the event loop has to run before isActive
    // can turn true.
    EXPECT_FALSE(isActive(engine)) << "registered through the main operation queue";
    ASSERT_TRUE(runEventLoopUntil([&] { return isActive(engine); }));

    // The weak_ptr watches the engine without owning it. After the local reset, only the active
    // list can be keeping it alive through the 20 ms of event processing.
    const std::weak_ptr<XEngine> watched = engine;
    engine.reset();
    runEventLoopFor(20ms);
    EXPECT_FALSE(watched.expired()) << "the list keeps a running engine alive";

    // Leaving the list drops the last owner, and gone() is expected to see the weak_ptr expire.
    watched.lock()->removeFromActiveEngineList();
    EXPECT_TRUE(gone(watched));
}

TEST_F(XEngineCleanTest, EachEnabledKindGoesAndDisabledKindsStay)
{
    std::map<std::string, bool> options = noKeptAttributes;
    // Adds three per-kind options to the attribute options: Thumbs.db off, the Icon file on,
    // Synology's @eaDir off.
    options.insert({{"thumbsdb", false}, {"iconfile", true}, {"eaDir_Synology", false}});
    setDiskOptions(options);
    for (const char *name : {".DS_Store", "Thumbs.db", "desktop.ini", "Desktop.ini", ".apdisk", "Icon\r", "a", "._a"})
        file(name);
    file(".AppleDouble/a");
    file("@eaDir/a");
    file("Sub/.DS_Store");

    auto engine = makeEngine();
    engine->clean(docsURL(), std::nullopt);

    // Expected to go: the enabled kinds, including both spellings of desktop.ini, the "._a"
    // companion of the plain file "a", and the whole .AppleDouble folder with its contents.
    for (const char *name : {".DS_Store", "desktop.ini", "Desktop.ini", ".apdisk", "Icon\r", "._a", ".AppleDouble"})
        EXPECT_FALSE(fileExists(path(name))) << name;
    // Thumbs.db and @eaDir stay because their options are off, "a" is ordinary data, and
    // Sub/.DS_Store lies in a subfolder that a clean of the folder alone leaves untouched.
    for (const char *name : {"Thumbs.db", "a", "@eaDir/a", "Sub/.DS_Store"})
        EXPECT_TRUE(fileExists(path(name))) << name << " is not the folder's own enabled metadata";
}

TEST_F(XEngineCleanTest, FoldersKeptForManualCleansAreLeftByBackgroundEngines)
{
    setDiskOptions({{"onlyCleanManually", true}});
    file(".DS_Store");

    // With onlyCleanManually set, the engine made with false leaves the file. The one made with
    // true removes it.
    makeEngine(false)->clean(docsURL(), std::nullopt);
    EXPECT_TRUE(fileExists(path(".DS_Store")));

    makeEngine(true)->clean(docsURL(), std::nullopt);
    EXPECT_FALSE(fileExists(path(".DS_Store")));
}

TEST_F(XEngineCleanTest, AppleDoubleFilesOnADiskWithNativeAttributesGoOnlyInAManualClean)
{
    const std::string folder = m_environment.volume("MacDisk") + "/Work";
    fs::create_directories(folder);
    writeFile(folder + "/a", "x");
    writeFile(folder + "/._a", "x");
    // Gives MacDisk's Work folder a store record of its own. The record is then read back so its
    // flags can be edited.
    ASSERT_TRUE(XTWStore::shared().addDetailsForVolumeAtPath(folder, XFSDiskOrDirectory::CleanMode::alwaysClean));
    const std::optional<XFSDiskOrDirectory> found =
        XTWStore::shared().detailsForURL(URL::fileURLWithPath(folder), false, false);
    ASSERT_TRUE(found) << folder;
    // detailsForURL returns a copy, so the edited flags take effect only once update writes the
    // record back to the store.
    XFSDiskOrDirectory record = *found;
    // findFlag is dereferenced without a check, so every key in noKeptAttributes must name an
    // existing flag on the record.
    for (const auto &[key, enabled] : noKeptAttributes)
        record.updateFlags({record.findFlag(key)->withEnabled(enabled)});
    XTWStore::shared().update(record);

    // With all attribute options off, the background engine still keeps "._a" on this disk. Only
    // the manual engine removes it.
    makeEngine(false)->clean(URL::fileURLWithPath(folder), std::nullopt);
    EXPECT_TRUE(fileExists(folder + "/._a"));

    makeEngine(true)->clean(URL::fileURLWithPath(folder), std::nullopt);
    EXPECT_FALSE(fileExists(folder + "/._a"));
}

TEST_F(XEngineCleanTest, ASimulationChangesNothing)
{
    setDiskOptions(noKeptAttributes);
    file(".DS_Store");
    file("a");
    file("._a");
    file(".AppleDouble/x");
    const std::string root = m_environment.volume("STICK");
    fs::create_directories(root + "/.Trashes/inside");
    // Snapshots the whole volume root, not just the documents folder, so a deletion anywhere on
    // it, including .Trashes, would show up.
    const auto before = treeSnapshot(root);

    // The second argument makes this engine a simulation. Both the clean and the folder delete
    // below must then leave the tree exactly as the snapshot recorded it.
    auto engine = makeEngine(true, true);
    engine->clean(docsURL(), std::nullopt);
    engine->deleteFoldersAuthenticatedIfNeeded({URL::fileURLWithPath(root + "/.Trashes")});

    EXPECT_EQ(treeSnapshot(root), before);
}

TEST_F(XEngineCleanTest, AVolumeRootLosesItsMetadataFoldersAndIconUnlessTheVolumeAttributesAreKept)
{
    const std::string root = m_environment.volume("STICK");
    setDiskOptions({{"volumeicon", true}, {"volumeAttrs", true}});
    fs::create_directories(root + "/.Trashes/501");
    fs::create_directories(root + "/.Spotlight-V100");
    writeFile(root + "/.VolumeIcon.icns", "icon");

    // With volumeAttrs on, .Trashes and .Spotlight-V100 are removed from the root but
    // .VolumeIcon.icns is kept.
    makeEngine()->cleanVolume(URL::fileURLWithPath(root));
    EXPECT_FALSE(fileExists(root + "/.Trashes"));
    EXPECT_FALSE(fileExists(root + "/.Spotlight-V100"));
    EXPECT_TRUE(fileExists(root + "/.VolumeIcon.icns")) << "kept with the volume attributes";

    // With volumeAttrs off, a background engine removes the icon even under onlyCleanManually,
    // while the recreated .Trashes survives that engine.
    setDiskOptions({{"volumeAttrs", false}, {"onlyCleanManually", true}});
    fs::create_directories(root + "/.Trashes");
    makeEngine(false)->cleanVolume(URL::fileURLWithPath(root));
    EXPECT_FALSE(fileExists(root + "/.VolumeIcon.icns")) << "goes before the manual-only test";
    EXPECT_TRUE(fileExists(root + "/.Trashes"));
}

TEST_F(XEngineCleanTest, AWhiteListEntryThroughALinkKeepsTheVolumeRootFoldersItNames)
{
    const std::string root = m_environment.volume("STICK");
    setDiskOptions({{"volumeAttrs", false}});
    const auto rootFolders = [&root] {
        fs::create_directories(root + "/.Trashes/501");
        fs::create_directories(root + "/.Spotlight-V100");
    };
    // Stored by an earlier version as the user chose it: through a link to the volume.
    TemporaryDirectory home;
    // The white list names the volume through this link, not by its own path, so the engine has to
    // resolve the link to match the entries.
    fs::create_directory_symlink(root, home.file("stick"));

    // The clean that follows a mount, and the one before an unmount.
    setWhiteList({home.file("stick") + "/*"});
    rootFolders();
    makeEngine(false)->cleanVolume(URL::fileURLWithPath(root));
    // The fourth flag marks the clean that runs before an unmount. The engine is kept in m_engines
    // for the rest of the test.
    const std::shared_ptr<XEngine> beforeUnmount = XEngine::make(false, false, false, true, false);
    m_engines.push_back(beforeUnmount);
    beforeUnmount->clean(URL::fileURLWithPath(root), std::nullopt);
    EXPECT_TRUE(fileExists(root + "/.Trashes/501"));
    EXPECT_TRUE(fileExists(root + "/.Spotlight-V100"));

    // An entry for one of them, as the sheet stores a folder, keeps that one.
    setWhiteList({home.file("stick") + "/.Trashes/*"});
    // The folders from the first part are still there. With the entry narrowed to .Trashes, only
    // .Trashes/501 keeps its protection.
    makeEngine(false)->cleanVolume(URL::fileURLWithPath(root));
    EXPECT_TRUE(fileExists(root + "/.Trashes/501"));
    EXPECT_FALSE(fileExists(root + "/.Spotlight-V100"));

    setWhiteList({});
    rootFolders();
    makeEngine(false)->cleanVolume(URL::fileURLWithPath(root));
    EXPECT_FALSE(fileExists(root + "/.Trashes")) << "without an entry they go";
    EXPECT_FALSE(fileExists(root + "/.Spotlight-V100"));
}

TEST(WhiteListThroughAShareTest, AnEntryThroughALinkOnAShareThatStopsAnsweringKeepsTheFolderItLedTo)
{
    // Needs a share that can be made to stop answering. When the setup fails, the test is skipped
    // and reports why.
    UnansweredShares shares;
    if (!shares.isReady())
        GTEST_SKIP() << "no share that does not answer: " << shares.failure();
    // The whole test program runs again in the shares' namespace, for the one test below.
    const UnansweredShares::TestRun run = shares.runTest(
        "XEngineCleanTest.InTheNamespaceOfAShareThatStopsAnswering", "TARNWICK_TEST_SHARE_TO_STOP", "/media/Share");
    // The child run's output is attached, so a failure inside the other namespace shows here.
    EXPECT_TRUE(run.passed) << run.output;
}

TEST_F(XEngineCleanTest, InTheNamespaceOfAShareThatStopsAnswering)
{
    // The variable is set only in the child run that runTest starts. In any other run the test
    // skips itself.
    const QByteArray place = qgetenv("TARNWICK_TEST_SHARE_TO_STOP");
    if (place.isEmpty())
        GTEST_SKIP() << "runs in a process of its own, where shares that do not answer can be mounted";
    // A folder of the namespace's own stands for a share that answers. A link on it leads to Docs,
    // whose Photos the white list keeps through the link, as an earlier version stored it.
    const std::string share = place.toStdString();
    fs::create_directories(share);
    fs::create_directory_symlink(m_docs, share + "/docs");
    setWhiteList({share + "/docs/Photos/*"});
    setDiskOptions({{"onlyCleanManually", false}, {"dsstore", true}});
    // Recreates one .DS_Store inside the white-listed Photos and one in Other before each clean,
    // so every phase starts from the same files.
    const auto metadata = [this] {
        file("Photos/.DS_Store");
        file("Other/.DS_Store");
    };
    const auto expectPhotosKept = [this](const std::string &road) {
        EXPECT_TRUE(fileExists(path("Photos/.DS_Store"))) << road;
        EXPECT_FALSE(fileExists(path("Other/.DS_Store"))) << road;
    };
    // A clean from the window, and a batch of the background; each on a thread of its own, so
    // that a clean held up by the share is a failure here, not a test that never ends.
    const auto walk = [this] {
        // The number of progress displays already open, plus one for this run, is read under the
        // windows' mutex, and waitForFinishedRuns waits until that many runs have finished.
        std::size_t runs = 0;
        {
            std::lock_guard lock(m_windows->m_mutex);
            runs = m_windows->m_displays.size() + 1;
        }
        makeEngine()->cleanWithProgressUI({docsURL()});
        return waitForFinishedRuns(runs);
    };
    const auto batch = [this] {
        std::weak_ptr<XEngine> engine;
        {
            // The engine is made in an inner scope, so once this block ends only the engine's
            // queue can hold it. gone() therefore reports that the batch has finished.
            const std::shared_ptr<XEngine> made = XEngine::make(false, false, false, false, false);
            engine = made;
            made->cleanOnEngineQueue({path("Photos"), path("Other")}, watchedRootsAt({m_docs}));
        }
        return gone(engine);
    };

    metadata();
    ASSERT_TRUE(walk());
    expectPhotosKept("while the share answers");

    // The share stops answering: where the link leads cannot be read.
    const int device = UnansweredShares::mountOn(share);
    ASSERT_GE(device, 0) << std::strerror(errno);
    metadata();
    EXPECT_TRUE(walk()) << "the clean waited for the share";
    expectPhotosKept("a clean while the share does not answer");
    metadata();
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(batch()) << "the batch waited for the share";
    // The batch must finish within MountAnswers::answerTime. It is not allowed to wait a full
    // answer time again for a share already known not to answer.
    EXPECT_LT(elapsed.elapsed(), MountAnswers::answerTime.count()) << "known not to answer, it is not asked again";
    expectPhotosKept("a batch while the share does not answer");

    // Its connection ends: every call there fails, and where the link leads is still unknown.
    close(device);
    metadata();
    EXPECT_TRUE(walk());
    expectPhotosKept("a clean once the share's connection ended");
}

TEST_F(XEngineCleanTest, AFolderThatKeepsComingBackIsLeftAndTheVolumeRecleanedOnceLater)
{
    const std::string root = m_environment.volume("STICK");
    const URL trashes = URL::fileURLWithPath(root + "/.Trashes");
    setDiskOptions({});
    std::weak_ptr<XEngine> watched;
    {
        std::shared_ptr<XEngine> engine = XEngine::make(false, true, false, false, false);
        watched = engine;
        // Each of the first ten requests removes the recreated .Trashes. Any failure stops the
        // test at once, naming the request.
        for (int request = 1; request <= 10; ++request) {
            fs::create_directories(trashes.path());
            engine->cleanVolume(URL::fileURLWithPath(root));
            ASSERT_FALSE(fileExists(trashes.path())) << "request " << request;
        }
        fs::create_directories(trashes.path());
        engine->cleanVolume(URL::fileURLWithPath(root));
        EXPECT_TRUE(fileExists(trashes.path())) << "the eleventh request is refused";
        // A twelfth request must not add a second entry: the queue holds exactly one URL, the
        // .Trashes folder.
        engine->cleanVolume(URL::fileURLWithPath(root));
        EXPECT_EQ(StatisticsManager::shared().queuedReclean(), std::vector<URL>{trashes}) << "queued once";
        engine->removeFromActiveEngineList();
    }
    runEventLoopFor(50ms);
    // The engine has left the active list and the local owner is gone. Still, after 50 ms of
    // events the pending re-clean holds it.
    EXPECT_FALSE(watched.expired()) << "the delayed re-clean keeps its engine";
    // Clears the queued re-clean so it does not carry over into later tests.
    StatisticsManager::shared().removeFromRecleanQueue(trashes);
}

TEST_F(XEngineCleanTest, AFolderThatCouldNotBeRemovedIsNotCountedAsDeleted)
{
    const std::string root = m_environment.volume("STICK");
    const std::string trashes = root + "/.Trashes";
    fs::create_directories(trashes + "/inner");
    writeFile(trashes + "/inner/file", "x");
    std::optional<ScopedMount> busy;
    // Permissions do not stop root, so as root a tmpfs mounted on inner makes the folder busy.
    // Other users get a read-only inner folder instead, whose file cannot be unlinked.
    if (isRoot()) {
        busy.emplace("tmpfs", trashes + "/inner");
        if (!busy->isMounted())
            GTEST_SKIP() << busy->failure();
    } else {
        ASSERT_EQ(chmod((trashes + "/inner").c_str(), 0555), 0);
    }
    PreferencesSupport::standardUserDefaults().setObject(Value(true), "logDeletions");
    LogCapture log;
    makeEngine()->deleteFoldersAuthenticatedIfNeeded({URL::fileURLWithPath(trashes)});

    EXPECT_TRUE(fileExists(trashes));
    // Exactly one authenticated attempt is logged for the folder that could not be removed by the
    // normal path.
    EXPECT_EQ(log.countContaining("Attempting authenticated delete: .Trashes in " + root), 1u);
    // Statistics are expected to arrive through the event loop. A missing volume item counts as
    // zero items deleted.
    runEventLoopFor(50ms);
    const auto statistics = StatisticsManager::shared().volumeItemFor(URL::fileURLWithPath(root));
    EXPECT_EQ(statistics ? statistics->numberOfItemsDeleted() : 0, 0);
    // Unmounts and restores write permission so that the temporary volume can be removed after the
    // test.
    busy.reset();
    chmod((trashes + "/inner").c_str(), 0755);
}

TEST(VolumeListTest, WritableVisibleVolumesInMountTableOrder)
{
    // Each line follows the mountinfo layout: IDs, device, root, mount point, options, then after
    // "-" the file system type, source and super options.
    const MountTable table = MountTable::parse(
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "23 22 0:5 / /proc rw - proc proc rw\n"
        "40 22 8:17 / /nonexistent/tarnwick/Stick rw - vfat /dev/sdb1 rw\n"
        "41 22 11:0 / /nonexistent/tarnwick/DVD ro - iso9660 /dev/sr0 ro\n"
        "42 22 8:33 / /nonexistent/tarnwick/.hidden rw - vfat /dev/sdc1 rw\n");
    const std::vector<URL> volumes = VolumeList::buildRWVolumeURLList(table);
    std::vector<std::string> paths;
    for (const URL &volume : volumes)
        paths.push_back(volume.path());
    // Only "/" and the vfat Stick remain: proc, the read-only iso9660 mount and the dot-named
    // mount are left out. The /nonexistent paths show that the list comes from the table alone.
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/nonexistent/tarnwick/Stick"}));
}
