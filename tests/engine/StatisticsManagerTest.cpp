/*
 * Tests a statistics manager that refuses paths deleted too often, keeps a reclean queue, keeps
 * one statistics entry per volume, counts deletions on the main thread and drops entries when a
 * volume unmounts. The fixture swaps in a clock that reads m_now, so each test steps time exactly
 * instead of sleeping. It also counts every updated notification and checks that each one arrives
 * on the main thread. Files made with onVolume sit under the test environment's volumes, so
 * volumeItemFor resolves them to named volumes. Tests that need another mount layout install a
 * scripted volume-facts source for their own scope.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "../store/LogCapture.h"
#include "../store/StoreTestEnvironment.h"
#include "MainThread.h"
#include "NotificationCenter.h"
#include "StatisticsManager.h"
#include "TWVolumeInfo.h"

using namespace std::chrono_literals;

namespace
{
class StatisticsManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The clock is replaced before any request, so every time the manager records comes from
        // m_now and tests advance it by adding to it.
        m_manager->setClockForTesting([this] { return m_now; });
        // The token is kept so that TearDown can remove this lambda, which captures the fixture,
        // before the fixture is destroyed.
        m_observer = NotificationCenter::defaultCenter().addObserver(
            StatisticsManager::updatedNotificationName, nullptr, nullptr, [this](const Notification &) {
                EXPECT_TRUE(MainThread::isCurrent());
                ++m_posts;
            });
    }

    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(m_observer); }

    // Creates the parent folders and a one-byte file so the path exists when the manager resolves
    // its volume, then returns a file URL for it.
    URL onVolume(const std::string &volume, const std::string &rest)
    {
        const std::string path = m_environment.volume(volume) + "/" + rest;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        writeFile(path, "x");
        return URL::fileURLWithPath(path);
    }

    bool request(const URL &url) { return m_manager->hasBeenDeletedTooOften(url); }

    // Lists the last path component of each volume URL in the order volumeMetaDataStatistics gives
    // them, which the tests compare against the order of first lookup.
    std::vector<std::string> volumeNames() const
    {
        std::vector<std::string> names;
        for (const auto &statistics : m_manager->volumeMetaDataStatistics())
            names.push_back(statistics->volumeURL().lastPathComponent());
        return names;
    }

    StoreTestEnvironment m_environment;
    std::shared_ptr<StatisticsManager> m_manager = StatisticsManager::create();
    // A fixed starting point past the clock's epoch; the tests only ever move it forward.
    MonotonicClock::TimePoint m_now = MonotonicClock::TimePoint() + 1000h;
    NotificationCenter::ObserverToken m_observer;
    int m_posts = 0;
};
}

// Ten requests 59 seconds apart form one chain and all are allowed. The eleventh and twelfth are
// refused, and each logs one warning naming the path, so the count is 2.
TEST_F(StatisticsManagerTest, TheEleventhRequestOfAChainIsRefusedAndLogged)
{
    const URL folder = URL::fileURLWithPath("/Volumes/Stick/.Trashes");
    LogCapture log;
    for (int i = 1; i <= 10; ++i) {
        EXPECT_FALSE(request(folder)) << "request " << i;
        m_now += 59s;
    }
    EXPECT_EQ(log.countContaining("Too many requests"), 0u);
    EXPECT_TRUE(request(folder));
    m_now += 1s;
    EXPECT_TRUE(request(folder));
    EXPECT_EQ(log.countContaining("Too many requests to delete item. Will ignore:/Volumes/Stick/.Trashes"), 2u);
    // Another path has a chain of its own.
    EXPECT_FALSE(request(URL::fileURLWithPath("/Volumes/Stick/.fseventsd")));
}

// Gaps of exactly 60 seconds keep one chain going, so request 11 is refused. A gap of 60 s plus 1
// ms starts a new chain whose first ten requests are allowed. A cleared history also starts
// afresh.
TEST_F(StatisticsManagerTest, ExactlySixtySecondsContinuesAChainAndMoreStartsANewOne)
{
    const URL folder = URL::fileURLWithPath("/Volumes/Stick/.Spotlight-V100");
    for (int i = 1; i <= 10; ++i) {
        EXPECT_FALSE(request(folder)) << "request " << i;
        m_now += 60s;
    }
    EXPECT_TRUE(request(folder)) << "every gap was exactly 60 seconds";

    m_now += 60s + 1ms;
    // These ten requests are made at the same instant, with no time added, yet all are allowed
    // because the chain restarted.
    for (int i = 1; i <= 10; ++i)
        EXPECT_FALSE(request(folder)) << "request " << i << " of the new chain";
    EXPECT_TRUE(request(folder));

    m_manager->clearHistory();
    EXPECT_FALSE(request(folder)) << "a cleared history starts a new chain";
}

// Eight threads making 25 calls each give 200 requests at one instant. Only the first ten are
// allowed, so 190 are refused, and exactly one addToRecleanQueueIfAbsent call reports that it
// added the URL.
TEST_F(StatisticsManagerTest, ConcurrentRequestsAndQueueingCountEachCallOnce)
{
    const URL folder = URL::fileURLWithPath("/Volumes/Stick/.Trashes");
    std::atomic<int> refused{0};
    std::atomic<int> queued{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                if (m_manager->hasBeenDeletedTooOften(folder))
                    ++refused;
                if (m_manager->addToRecleanQueueIfAbsent(folder))
                    ++queued;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(refused, 200 - 10);
    EXPECT_EQ(queued, 1);
    // addToRecleanQueue adds without checking for an equal entry, so the queue then holds two. A
    // single removeFromRecleanQueue call takes both out.
    m_manager->addToRecleanQueue(folder);
    EXPECT_EQ(m_manager->queuedReclean().size(), 2u);
    m_manager->removeFromRecleanQueue(folder);
    EXPECT_FALSE(m_manager->isInRecleanQueue(folder)) << "every equal URL goes";
}

// Two files on STICK map to one shared entry, and NTFS adds a second. Entries are listed in order
// of first lookup. A volume that the facts source reports missing yields null and adds no entry.
TEST_F(StatisticsManagerTest, OneVolumeOneEntryInOrderOfCreation)
{
    const auto first = m_manager->volumeItemFor(onVolume("STICK", "a/.DS_Store"));
    const auto second = m_manager->volumeItemFor(onVolume("STICK", "b/c/._x"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    m_manager->volumeItemFor(onVolume("NTFS", "x"));
    EXPECT_EQ(volumeNames(), (std::vector<std::string>{"STICK", "NTFS"}));
    EXPECT_EQ(first->volumeURL().path(), m_environment.volume("STICK"));

    m_environment.source().setMissing(m_environment.volume("Share"));
    EXPECT_FALSE(m_manager->volumeItemFor(URL::fileURLWithPath(m_environment.volume("Share") + "/x")));
    EXPECT_EQ(volumeNames().size(), 2u);
}

// A null deletion changes nothing. Five deletions and a clean date reported from another thread
// are applied on the main thread, so the entries stay empty until the event loop runs. Then one
// announcement covers all six changes.
TEST_F(StatisticsManagerTest, DeletionsAreCountedOnTheMainThreadWithOneAnnouncement)
{
    m_manager->deletedItem(std::nullopt);
    runEventLoopFor(50ms);
    EXPECT_EQ(m_posts, 0) << "no information, no change";

    const URL item = onVolume("STICK", "Photos/._a.jpg");
    const auto information = StatisticsManager::DeletionInformation::forItem(item);
    ASSERT_TRUE(information);
    EXPECT_EQ(information->volume.path(), m_environment.volume("STICK"));
    // lastItemDeletedName is the name of the folder directly under the volume, "Photos" for
    // Photos/._a.jpg.
    EXPECT_EQ(information->lastItemDeletedName, "Photos");

    // Reported from a cleaning thread; counted and announced on the main thread.
    std::thread cleaner([&] {
        for (int i = 0; i < 5; ++i)
            m_manager->deletedItem(information);
        m_manager->updateLastCleanDate(item);
    });
    cleaner.join();
    EXPECT_TRUE(m_manager->volumeMetaDataStatistics().empty()) << "changes wait for the main thread";

    ASSERT_TRUE(runEventLoopUntil([&] { return m_posts > 0; }));
    // Running the loop on after the first post shows that no second announcement follows for the
    // same set of changes.
    runEventLoopFor(100ms);
    EXPECT_EQ(m_posts, 1);
    const auto statistics = m_manager->volumeItemFor(item);
    EXPECT_EQ(statistics->numberOfItemsDeleted(), 5);
    EXPECT_EQ(statistics->lastFolderCleanedName(), "Photos");
    EXPECT_TRUE(statistics->lastCleaned());
    // Once the pending update has been delivered, no update is scheduled, so the next deletion
    // schedules and posts again.
    EXPECT_FALSE(m_manager->updateScheduled());

    m_manager->deletedItem(information);
    ASSERT_TRUE(runEventLoopUntil([&] { return m_posts == 2; })) << "a later change is announced again";
    EXPECT_EQ(statistics->numberOfItemsDeleted(), 6);
}

// Unmounts of ROStick, which has no entry, and one posted without a device path both leave every
// entry in place. Once NTFS is missing from the mount facts, its unmount removes only its own
// entry, and no announcement is posted.
TEST_F(StatisticsManagerTest, AnUnmountDropsOnlyThatVolumesStatistics)
{
    for (const char *volume : {"STICK", "NTFS", "EFI"})
        m_manager->volumeItemFor(onVolume(volume, "x"));

    Dictionary info{{NotificationCenter::DevicePathKey, Value(m_environment.volume("ROStick"))}};
    NotificationCenter::workspaceCenter().post(NotificationCenter::DidUnmountNotification, nullptr, info);
    NotificationCenter::workspaceCenter().post(NotificationCenter::DidUnmountNotification, nullptr, {});
    EXPECT_EQ(volumeNames(), (std::vector<std::string>{"STICK", "NTFS", "EFI"}));

    // Gone from the mount table, the disk is known by its name alone, as is its entry.
    m_environment.source().setMissing(m_environment.volume("NTFS"));
    info[NotificationCenter::DevicePathKey] = Value(m_environment.volume("NTFS"));
    NotificationCenter::workspaceCenter().post(NotificationCenter::DidUnmountNotification, nullptr, info);
    EXPECT_EQ(volumeNames(), (std::vector<std::string>{"STICK", "EFI"}));
    runEventLoopFor(50ms);
    EXPECT_EQ(m_posts, 0) << "an unmount is not announced";

    // A disk whose mount folder stays behind: the folder is then on the start-up disk, with its key.
    const std::string startupDiskLine = "22 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw\n";
    const auto mounted = std::make_shared<ScriptedVolumeFactsSource>(
        startupDiskLine + "50 22 8:97 / /mnt/Stick rw shared:2 - vfat /dev/sdf1 rw\n");
    const auto unmounted = std::make_shared<ScriptedVolumeFactsSource>(startupDiskLine);
    for (const auto &source : {mounted, unmounted}) {
        source->setStatfs("/", {4096, 250000});
        source->setStatfs("/mnt/Stick", {4096, 1000});
    }
    const std::shared_ptr<StatisticsManager> manager = StatisticsManager::create();
    auto facts = std::make_unique<ScopedVolumeFactsSource>(mounted);
    const auto startupDisk = manager->volumeItemFor(URL::fileURLWithPath("/etc"));
    ASSERT_TRUE(manager->volumeItemFor(URL::fileURLWithPath("/mnt/Stick/x")));
    ASSERT_EQ(manager->volumeMetaDataStatistics().size(), 2u);
    // The first scripted source goes out of scope before the second is installed.
    facts.reset();
    facts = std::make_unique<ScopedVolumeFactsSource>(unmounted);
    ASSERT_EQ(TWKeyForDisk("/mnt/Stick"), TWKeyForDisk("/"));
    info[NotificationCenter::DevicePathKey] = Value("/mnt/Stick");
    NotificationCenter::workspaceCenter().post(NotificationCenter::DidUnmountNotification, nullptr, info);
    EXPECT_EQ(manager->volumeMetaDataStatistics(), std::vector{startupDisk}) << "the start-up disk's statistics stay";
}

// Two mount lines name the same source device, /dev/sdf1, though their device numbers differ, and
// both resolve to one entry. /dev/sdg1 gets its own entry, making two.
TEST_F(StatisticsManagerTest, ADiskIsKnownByItsKeyWhereverItIsMounted)
{
    const auto moved = std::make_shared<ScriptedVolumeFactsSource>("22 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw\n"
                                                                   "50 22 8:97 / /media/Stick rw shared:2 - vfat /dev/sdf1 rw\n"
                                                                   "51 22 8:98 / /mnt/Stick rw shared:3 - vfat /dev/sdf1 rw\n"
                                                                   "52 22 8:99 / /mnt/Other rw shared:4 - vfat /dev/sdg1 rw\n");
    for (const char *mountPoint : {"/", "/media/Stick", "/mnt/Stick", "/mnt/Other"})
        moved->setStatfs(mountPoint, {4096, 1000});
    ScopedVolumeFactsSource scoped(moved);

    const auto first = m_manager->volumeItemFor(URL::fileURLWithPath("/media/Stick/x"));
    ASSERT_TRUE(first);
    EXPECT_EQ(m_manager->volumeItemFor(URL::fileURLWithPath("/mnt/Stick/y")), first);
    EXPECT_NE(m_manager->volumeItemFor(URL::fileURLWithPath("/mnt/Other/z")), first);
    EXPECT_EQ(m_manager->volumeMetaDataStatistics().size(), 2u);
}
