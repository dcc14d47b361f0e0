/*
 * Tests how Core reacts to mounts. A mount notification posted on the workspace center queues a
 * volume that its store records leave undecided. After askToCleanDiskDelay, every queued disk is
 * asked about in one UserNotificationAlert prompt answered by ScriptedPrompts, and the answer is
 * written to XTWStore as a user record. Each test loads the shared store, puts the built-in disk
 * and server records in ask mode, and starts its own Core through start with quick questions and
 * background jobs pushed an hour away. CoreServiceTest covers the pasteboard service entry, and
 * CoreRealDiskTest mounts ramfs and tmpfs as root and lets a MountWatcher read the kernel's table.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../engine/EngineFixture.h"
#include "Core.h"
#include "LogCapture.h"
#include "MountTable.h"
#include "MountWatcher.h"
#include "NotificationCenter.h"
#include "Pasteboard.h"
#include "ScopedMount.h"
#include "StatisticsManager.h"
#include "StoreTestEnvironment.h"
#include "ScriptedPrompts.h"
#include "UserNotificationAlert.h"
#include "XTWStore.h"

using namespace std::chrono_literals;
using CleanMode = XFSDiskOrDirectory::CleanMode;

namespace
{
void postMount(const std::string &path)
{
    // Posts the notification a mount would, carrying only the device path in the user info; Core's
    // reaction is what each test then checks.
    NotificationCenter::workspaceCenter().post(NotificationCenter::DidMountNotification, nullptr,
                                               Dictionary{{NotificationCenter::DevicePathKey, Value(path)}});
}

std::optional<XFSDiskOrDirectory> userRecordFor(const std::string &path)
{
    // Linear search by exact path over the user's records; nullopt means the answer stored nothing
    // for that disk.
    for (const XFSDiskOrDirectory &record : XTWStore::shared().userSuppliedDisksOrDirectories()) {
        if (record.path() == path)
            return record;
    }
    return std::nullopt;
}

void setBuiltInModes(CleanMode mode)
{
    XTWStore &store = XTWStore::shared();
    // Both built-in records are replaced with copies in the new mode; they decide for every disk
    // without a record of its own.
    store.update(store.detailsForDisks().copyWithNewCleanMode(mode));
    store.update(store.detailsForServers().copyWithNewCleanMode(mode));
}

// The background jobs after a mount wait far beyond any test; the question comes quickly.
Core::Timing quickQuestions(double promptTimeout = 60)
{
    // The question comes after 0.2 s; the 3600 s delays keep source access and cleaning every
    // volume from running inside a test; promptTimeout is how long a prompt stays, checked later
    // as prompt.timeout of 60.
    Core::Timing timing;
    timing.askToCleanDiskDelay = 0.2f;
    timing.accessSecurityScopedSourceItemsDelay = 3600;
    timing.cleanAllVolumesDelay = 3600;
    timing.promptTimeout = promptTimeout;
    return timing;
}
}

// A Core of the test's own on the scripted disks, every non-Mac disk and server in ask mode.
class CoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Loaded before the modes are set, so update changes the loaded built-ins rather than
        // being overwritten by a later load.
        XTWStore::shared().load();
        setBuiltInModes(CleanMode::askToClean);
        // Registered before start so the very first prompt reaches the scripted presenter.
        UserNotificationAlert::setPresenter(m_prompts);
    }

    void TearDown() override
    {
        if (m_core) {
            // immediateResponse answers any prompt that opens during teardown and answerPending
            // answers ones already showing; "Ask Next Time" stores nothing, so teardown leaves no
            // records behind.
            m_prompts->immediateResponse = UserNotificationAlert::alternateResponse;
            m_prompts->answerPending(UserNotificationAlert::alternateResponse);
            EXPECT_TRUE(idle()) << "a prompt was still open";
            m_core.reset();
        }
        UserNotificationAlert::setPresenter(nullptr);
    }

    void start(Core::Timing timing = quickQuestions())
    {
        // Tests post mounts only after start, since the Core is made and prepared here.
        m_core = Core::create(timing);
        m_core->prepare();
    }

    bool waitForPrompts(std::size_t count)
    {
        // At least count prompts have been shown; tests that must rule out an extra prompt compare
        // the exact size afterwards.
        return runEventLoopUntil([&] { return m_prompts->contents.size() >= count; });
    }

    // No prompt showing and none waiting.
    bool idle()
    {
        return runEventLoopUntil([&] {
            // Both lists empty means no disk is waiting for a question and none is being asked
            // about.
            return m_core->autoCleanQuestionDisksInProgress().empty() && m_core->autoCleanQuestionDisks().empty();
        });
    }

    // Declared first, so it is destroyed after m_prompts and m_core.
    StoreTestEnvironment m_environment;
    std::shared_ptr<ScriptedPrompts> m_prompts = std::make_shared<ScriptedPrompts>();
    std::shared_ptr<Core> m_core;
};

TEST_F(CoreTest, DisksMountedTogetherAreAskedAboutInOnePromptAndKeptClean)
{
    start();
    const std::string stick = m_environment.volume("STICK");
    const std::string ntfs = m_environment.volume("NTFS");
    const std::string share = m_environment.volume("Share");
    postMount(stick);
    postMount(ntfs);
    // STICK is already queued, so the list keeps its first place and holds it once.
    postMount(stick); // already waiting: not queued twice
    postMount(share);
    // Disks stay in the order they were mounted.
    EXPECT_EQ(m_core->autoCleanQuestionDisks(), (std::vector<std::string>{stick, ntfs, share}));

    m_prompts->immediateResponse = UserNotificationAlert::defaultResponse;
    ASSERT_TRUE(waitForPrompts(1));
    ASSERT_TRUE(idle());
    // 400 ms is twice the question delay, long enough for a second prompt to appear if one were
    // wrongly queued.
    runEventLoopFor(400ms);
    ASSERT_EQ(m_prompts->contents.size(), 1u);

    const UserNotificationAlert::Content &prompt = m_prompts->contents.front();
    // Several disks are named in one sentence, the last joined with "and"; a single disk is named
    // alone in quotes.
    EXPECT_EQ(prompt.header, "Would you like Tarnwick to keep the disks STICK, NTFS and Share clean?");
    EXPECT_EQ(prompt.defaultButton + "/" + prompt.alternateButton + "/" + prompt.otherButton,
              "Keep Clean/Ask Next Time/Don't Clean");
    EXPECT_EQ(prompt.level(), UserNotificationAlert::cautionLevel);
    // The prompt shows for quickQuestions' default of 60.
    EXPECT_EQ(prompt.timeout, 60);

    for (const std::string &disk : {stick, ntfs, share}) {
        const std::optional<XFSDiskOrDirectory> record = userRecordFor(disk);
        ASSERT_TRUE(record) << disk;
        EXPECT_EQ(record->mode(), CleanMode::alwaysClean) << disk;
        EXPECT_FALSE(m_core->shouldAskToCleanDisk(disk));
    }
    // Five source items: the three new user records and the two built-in records.
    EXPECT_EQ(m_environment.sourceItemsOnDisk().size(), 5u) << "the three records and the two built-ins are saved";
}

TEST_F(CoreTest, ADiskMountedWhileThePromptShowsIsAskedAboutAfterTheAnswer)
{
    start();
    const std::string stick = m_environment.volume("STICK");
    const std::string ntfs = m_environment.volume("NTFS");
    postMount(stick);
    ASSERT_TRUE(waitForPrompts(1));
    // Mounted while the first prompt shows, so it queues behind it.
    postMount(ntfs);
    // Its own request comes due while the first prompt still shows, and waits.
    runEventLoopFor(600ms);
    EXPECT_EQ(m_prompts->contents.size(), 1u);
    EXPECT_EQ(m_core->autoCleanQuestionDisksInProgress(), std::vector<std::string>{stick});
    EXPECT_EQ(m_core->autoCleanQuestionDisks(), std::vector<std::string>{ntfs});

    // "Ask Next Time" for STICK ends the first prompt; NTFS is then asked about alone.
    m_prompts->answerPending(UserNotificationAlert::alternateResponse);
    ASSERT_TRUE(waitForPrompts(2));
    EXPECT_EQ(m_prompts->contents.back().header, "Would you like Tarnwick to keep the disk \"NTFS\" clean?");
    EXPECT_EQ(m_core->autoCleanQuestionDisksInProgress(), std::vector<std::string>{ntfs});
    // "Don't Clean" stores an ignore record for NTFS.
    m_prompts->answerPending(UserNotificationAlert::otherResponse);
    ASSERT_TRUE(idle());

    EXPECT_FALSE(userRecordFor(stick)) << "\"Ask Next Time\" stores nothing";
    EXPECT_TRUE(m_core->shouldAskToCleanDisk(stick));
    ASSERT_TRUE(userRecordFor(ntfs));
    EXPECT_EQ(userRecordFor(ntfs)->mode(), CleanMode::ignore);
    EXPECT_FALSE(m_core->shouldAskToCleanDisk(ntfs));

    // "Don't Clean" is final; the unanswered disk is asked about again at its next mount.
    m_prompts->immediateResponse = UserNotificationAlert::alternateResponse;
    // NTFS now has an ignore record and is not queued, so the third prompt names only STICK.
    postMount(ntfs);
    postMount(stick);
    ASSERT_TRUE(waitForPrompts(3));
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_prompts->contents.back().header, "Would you like Tarnwick to keep the disk \"STICK\" clean?");
}

TEST_F(CoreTest, TimedOutAndFailedPromptsStoreNothing)
{
    LogCapture log;
    // A prompt timeout of 0.3 s, so the first prompt is withdrawn without an answer.
    start(quickQuestions(0.3));
    const std::string stick = m_environment.volume("STICK");
    postMount(stick);
    ASSERT_TRUE(waitForPrompts(1));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(m_prompts->shown.front()->withdrawn);
    // The window's answer after the time-out counts for nothing.
    m_prompts->answerPending(UserNotificationAlert::defaultResponse);

    // First the presenter refuses to show a prompt, then no presenter is registered at all; each
    // failure logs the message once, hence a count of 2.
    m_prompts->refuse = true;
    postMount(stick);
    ASSERT_TRUE(waitForPrompts(2));
    ASSERT_TRUE(idle());
    UserNotificationAlert::setPresenter(nullptr);
    postMount(stick);
    ASSERT_TRUE(runEventLoopUntil([&] { return log.countContaining("could not be shown; nothing was stored") == 2; }));
    ASSERT_TRUE(idle());
    EXPECT_FALSE(userRecordFor(stick)) << "a failed prompt is not \"Keep Clean\"";
}

TEST_F(CoreTest, AnUnmountedDiskIsNeitherNamedNorRecorded)
{
    start();
    const std::string stick = m_environment.volume("STICK");
    const std::string ntfs = m_environment.volume("NTFS");
    const std::string share = m_environment.volume("Share");
    postMount(stick);
    postMount(ntfs);
    postMount(share);
    // The missing volume is dropped when its question comes, so the header names only STICK and
    // NTFS.
    m_environment.source().setMissing(share); // gone while it waits
    ASSERT_TRUE(waitForPrompts(1));
    EXPECT_EQ(m_prompts->contents.front().header, "Would you like Tarnwick to keep the disks STICK and NTFS clean?");
    // The prompt's thread has its names; the stick goes while the question shows.
    m_environment.source().setMissing(stick);
    m_prompts->answerPending(UserNotificationAlert::defaultResponse);
    ASSERT_TRUE(idle());
    EXPECT_FALSE(userRecordFor(stick));
    EXPECT_FALSE(userRecordFor(share));
    ASSERT_TRUE(userRecordFor(ntfs));
    EXPECT_EQ(userRecordFor(ntfs)->mode(), CleanMode::alwaysClean);
}

TEST_F(CoreTest, MacReadOnlyIgnoredAndDecidedDisksAreNeverAsked)
{
    start();
    // Each of these volumes is refused by shouldAskToCleanDisk, and mounting it queues nothing, as
    // checked at the end.
    for (const char *disk : {"MacDisk", "ROStick", "EFI", "ExpanDrive"}) {
        EXPECT_FALSE(m_core->shouldAskToCleanDisk(m_environment.volume(disk))) << disk;
        postMount(m_environment.volume(disk));
    }
    m_environment.source().setMissing(m_environment.volume("STICK") + "/Gone");
    // A path with no volume facts is never asked about.
    EXPECT_FALSE(m_core->shouldAskToCleanDisk(m_environment.volume("STICK") + "/Gone")) << "no volume facts";
    EXPECT_TRUE(m_core->shouldAskToCleanDisk(m_environment.volume("STICK")));

    // The built-ins decide for disks without a record of their own.
    setBuiltInModes(CleanMode::alwaysClean);
    EXPECT_FALSE(m_core->shouldAskToCleanDisk(m_environment.volume("STICK")));
    EXPECT_TRUE(m_core->autoCleanQuestionDisks().empty());
    // 500 ms is past the question delay; no prompt appears because nothing was queued.
    runEventLoopFor(500ms);
    EXPECT_TRUE(m_prompts->contents.empty());
}

TEST_F(CoreTest, EveryMountClearsTheStatisticsHistoryAndRefreshesTheVolumes)
{
    start();
    StatisticsManager &statistics = StatisticsManager::shared();
    const URL item = URL::fileURLWithPath(m_environment.volume("STICK") + "/.DS_Store");
    bool tooOften = false;
    // Eleven requests in a row for the same item must make hasBeenDeletedTooOften report true.
    for (int request = 0; request < 11; ++request)
        tooOften = statistics.hasBeenDeletedTooOften(item);
    ASSERT_TRUE(tooOften);
    // Emptied so the refresh after the mount is visible.
    m_core->setLocalVolumeList({});

    // A mount that is never asked about, MacDisk, still resets the statistics history and rebuilds
    // the volume list.
    postMount(m_environment.volume("MacDisk"));
    EXPECT_FALSE(statistics.hasBeenDeletedTooOften(item)) << "the chain of requests starts again";
    EXPECT_EQ(m_core->localVolumeList(), Core::buildRWVolumeURLList());
    EXPECT_FALSE(m_core->localVolumeList().empty());
}

// The entry through which other applications hand over items to clean.
class CoreServiceTest : public EngineFixture
{
protected:
    // This Core is created without prepare; only its service entries are used.
    std::shared_ptr<Core> m_core = Core::create(quickQuestions());
};

TEST_F(CoreServiceTest, FileNamesAreCleanedAndAnythingElseIsIgnored)
{
    const std::string dsStore = file(".DS_Store");
    Pasteboard text;
    text.setPropertyList(Value("some text"), Pasteboard::stringType);
    // A pasteboard with only text carries no file names and is ignored.
    m_core->cleanItemService(text, "", nullptr);
    // A bare string and an array holding a number are both the wrong shape for file names; neither
    // is cleaned.
    for (const Value &wrongShape : {Value(m_docs), Value(Array{Value(m_docs), Value(42)})}) {
        Pasteboard pasteboard;
        pasteboard.setPropertyList(wrongShape, Pasteboard::filenamesType);
        m_core->cleanService(pasteboard);
    }

    LogCapture log;
    // "Docs" is not an absolute path, so the request is logged once and nothing runs.
    m_core->cleanService(Pasteboard::withFileNames({m_docs, "Docs"}));
    EXPECT_EQ(log.countContaining("absolute paths"), 1u);

    // 300 ms with no display, the file still present and no record prove none of the requests
    // above started a clean.
    runEventLoopFor(300ms);
    EXPECT_TRUE(m_windows->m_displays.empty());
    EXPECT_TRUE(fileExists(dsStore));
    EXPECT_FALSE(userRecordFor(m_docs));

    Pasteboard both;
    both.setPropertyList(Value("some text"), Pasteboard::stringType);
    both.setPropertyList(Value(Array{Value(m_docs)}), Pasteboard::filenamesType);
    // File names alongside text are enough: the folder is cleaned and recorded as always clean.
    m_core->cleanItemService(both, "", nullptr);
    ASSERT_TRUE(waitForFinishedRuns(1));
    EXPECT_FALSE(fileExists(dsStore));
    ASSERT_TRUE(userRecordFor(m_docs));
    EXPECT_EQ(userRecordFor(m_docs)->mode(), CleanMode::alwaysClean);
}

namespace
{
std::string realPathOf(const std::string &path)
{
    char resolved[PATH_MAX];
    // An empty result on failure makes the fixture's comparison fail instead of passing on an
    // unresolved path.
    return realpath(path.c_str(), resolved) ? resolved : "";
}

// The kernel's table less the mounts outside one folder: tests running beside this one mount
// disks of their own, which are none of its business.
class KernelMountsBelow : public MountInfoSource
{
public:
    explicit KernelMountsBelow(std::string folder)
        : m_folder(std::move(folder) + "/")
    {
    }

    std::optional<std::string> read() const override
    {
        const std::optional<std::string> text = m_kernel.read();
        // The kernel's failure passes through as nullopt.
        if (!text)
            return text;
        std::string kept;
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string field;
            // In a mountinfo line the fifth whitespace field is the mount point; it may hold octal
            // escapes such as \040 for a space, hence unescape before the prefix test.
            for (int index = 0; index < 5; ++index)
                fields >> field;
            if (MountTable::unescape(field).starts_with(m_folder))
                kept += line + "\n";
        }
        return kept;
    }

private:
    ProcMountInfoSource m_kernel;
    std::string m_folder;
};
}

// Real disks in the environment's volumes folder: the system's volume facts and the kernel's table.
class CoreRealDiskTest : public CoreTest
{
protected:
    void SetUp() override
    {
        // Mounting a filesystem needs root, so other users skip these tests.
        if (!isRoot())
            GTEST_SKIP() << "mounting a ramfs needs root";
        // The kernel's table lists real paths; if the volumes folder sat behind a symbolic link,
        // the prefix filter would match nothing.
        ASSERT_EQ(realPathOf(m_environment.volumesFolder()), m_environment.volumesFolder())
            << "mount points are named by their real paths";
        CoreTest::SetUp();
    }

    std::string makeMountPoint(const std::string &name)
    {
        const std::string mountPoint = m_environment.volume(name);
        std::filesystem::create_directory(mountPoint);
        return mountPoint;
    }

    // For this fixture, volume facts come from the system's source rather than from the scripted
    // disks.
    ScopedVolumeFactsSource m_systemFacts{std::make_shared<SystemVolumeFactsSource>()};
};

TEST_F(CoreRealDiskTest, AMountedRamDiskIsAskedAboutOnceStoredAndItsRootCleaned)
{
    // The real delays of the background jobs; a quick question.
    Core::Timing timing;
    // Only the question is quick; source access and cleaning every volume keep their default
    // delays.
    timing.askToCleanDiskDelay = 0.2f;
    start(timing);
    // Polls every 50 ms and sees only mounts inside the volumes folder.
    MountWatcher watcher(std::make_shared<KernelMountsBelow>(m_environment.volumesFolder()), 50ms);
    watcher.start();

    m_prompts->immediateResponse = UserNotificationAlert::defaultResponse;
    // tmpfs is one of the system's own formats; ramfs keeps no attributes of its own.
    ScopedMount tmpfs("tmpfs", makeMountPoint("TMPDISK"));
    const std::string mountPoint = makeMountPoint("RAMDISK");
    ScopedMount ramfs("ramfs", mountPoint);
    ASSERT_TRUE(ramfs.isMounted() && tmpfs.isMounted()) << ramfs.failure() << tmpfs.failure();
    // The .Trashes folder on the ramfs root is what the later clean of every writable volume
    // removes.
    std::filesystem::create_directory(mountPoint + "/.Trashes");
    writeFile(mountPoint + "/.Trashes/old", "x");

    ASSERT_TRUE(waitForPrompts(1));
    ASSERT_TRUE(idle());
    EXPECT_EQ(m_prompts->contents.front().header, "Would you like Tarnwick to keep the disk \"RAMDISK\" clean?");
    ASSERT_TRUE(userRecordFor(mountPoint));
    EXPECT_EQ(userRecordFor(mountPoint)->mode(), CleanMode::alwaysClean);

    // Some ten seconds after the first mount request, every writable volume's root is cleaned.
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(mountPoint + "/.Trashes"); }, 60s));
    // The clean does not raise another question.
    EXPECT_EQ(m_prompts->contents.size(), 1u);
    watcher.stop();
}

TEST_F(CoreRealDiskTest, TheAnswerIsStoredForTheDiskAskedAboutAndAnotherMountedThereIsAskedOnItsOwn)
{
    start();
    MountWatcher watcher(std::make_shared<KernelMountsBelow>(m_environment.volumesFolder()), 50ms);
    watcher.start();
    const std::string mountPoint = makeMountPoint("RAMDISK");
    ScopedMount asked("ramfs", mountPoint);
    ASSERT_TRUE(asked.isMounted()) << asked.failure();
    // The identity of the first disk, kept to tell it from the one mounted over it.
    const std::optional<Core::MountedDisk> askedDisk = Core::mountedDiskAt(mountPoint);
    ASSERT_TRUE(askedDisk);
    ASSERT_TRUE(waitForPrompts(1));

    // While the question shows, another disk of the same name and size takes the place.
    ScopedMount other("ramfs", mountPoint);
    ASSERT_TRUE(other.isMounted()) << other.failure();
    // Same path, different disk: mountedDiskAt must tell them apart.
    ASSERT_TRUE(Core::mountedDiskAt(mountPoint) && Core::mountedDiskAt(mountPoint) != askedDisk);
    // The watcher must have queued the new disk before the answer arrives.
    ASSERT_TRUE(runEventLoopUntil([&] { return m_core->autoCleanQuestionDisks() == std::vector{mountPoint}; }));
    m_prompts->answerPending(UserNotificationAlert::defaultResponse);
    ASSERT_TRUE(waitForPrompts(2)) << "the other disk is asked about on its own";
    // The "Keep Clean" answer belonged to the disk that was covered, so nothing is stored for the
    // path.
    EXPECT_FALSE(userRecordFor(mountPoint)) << "\"Keep Clean\" was the answer for the disk that went";

    // "Don't Clean" for the disk now mounted there stores an ignore record.
    m_prompts->answerPending(UserNotificationAlert::otherResponse);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(userRecordFor(mountPoint));
    EXPECT_EQ(userRecordFor(mountPoint)->mode(), CleanMode::ignore);
    EXPECT_EQ(m_prompts->contents.size(), 2u);
    watcher.stop();
}
