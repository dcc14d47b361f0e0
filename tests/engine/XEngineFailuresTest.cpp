/*
 * Checks how XEngine runs report and survive failures: folders another user may not open or list,
 * listings made to fail with EIO, a full exFAT disk, a damaged AppleDouble companion, and items
 * the attribute run cannot reach. Each test builds files in Docs and starts a run through
 * runAndWait or the engine directly. It then compares the window's lines and last feedback with
 * the daily log, usually expecting each failure exactly once in each. Permission cases change a
 * folder's mode, run while an AsAnotherUser object is alive, and restore the mode once it is gone.
 * Disk cases need root and are skipped with the reason otherwise.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "AppleDoubleTestData.h"
#include "AsAnotherUser.h"
#include "EngineFixture.h"
#include "ExtendedAttributes.h"
#include "FailingListings.h"
#include "Logger.h"
#include "PreferencesSupport.h"
#include "UserDefaults.h"
#include "ScopedMount.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace
{
// Attribute names matched against the window's lines and the companions' contents: quarantine is
// the one a clean deletes, and tags is the one SetUp's options keep.
const std::string quarantine = "com.apple.quarantine";
const std::string tags = "com.apple.metadata:_kMDItemUserTags";
// A file item of the record, cleaned as the fixed names are.
const std::string timeMachineFile = ".com.apple.timemachine.donotpresent";
// The names a folder's clean asks for by name.
const std::vector<std::string> fixedNames{".DS_Store", "Thumbs.db", "desktop.ini", "Desktop.ini",
                                          ".apdisk",   "Icon\r",   timeMachineFile};

// Counts lines, not occurrences, and matches anywhere in a line, so a check for a short text also
// counts longer lines that contain it.
std::size_t countContaining(const std::vector<std::string> &lines, const std::string &text)
{
    return std::count_if(lines.begin(), lines.end(),
                         [&text](const std::string &line) { return line.find(text) != std::string::npos; });
}

// The daily log's lines that contain the text.
std::size_t logLinesContaining(const std::string &text)
{
    // With no log contents the count is zero. Otherwise every non-overlapping occurrence in the
    // whole text is counted, so a line holding the text twice counts two.
    const std::string contents = Logger::shared().logContents().value_or("");
    std::size_t count = 0;
    // The search resumes past the end of each match: "aa" in "aaa" is found once, at 0, and the
    // next search starts at 2.
    for (std::size_t at = contents.find(text); at != std::string::npos; at = contents.find(text, at + text.size()))
        ++count;
    return count;
}

class XEngineFailuresTest : public EngineFixture
{
protected:
    // Every test starts from these options. The listing tests replace them with their own through
    // setDiskOptions before creating files.
    void SetUp() override
    {
        EngineFixture::SetUp();
        // Only the "._" pass, keeping the tags: a companion is read and rewritten, not deleted whole.
        setDiskOptions({{"appledouble", true}, {"tags", true}, {"volumeAttrs", false}, {"securityData", false},
                        {"aliasData", false}, {"colorLabels", false}, {"customIcons", false},
                        {"onlyCleanManually", false}});
        // The log exists before any test changes who may write it.
        Logger::shared().log("A test of failures begins.");
    }

    using Run = void (XEngine::*)(const std::vector<URL> &);

    // The window run of the items, or another run with a window (the attribute run).
    std::shared_ptr<RunProgress> runAndWait(const std::vector<URL> &urls, Run run = &XEngine::cleanWithProgressUI)
    {
        // The displays made so far, plus the one this run adds. With two windows already shown, it
        // waits until three runs have finished, so back() below is this run's display.
        const std::size_t runs = m_windows->m_displays.size() + 1;
        (*makeEngine().*run)(urls);
        EXPECT_TRUE(waitForFinishedRuns(runs));
        std::lock_guard lock(m_windows->m_mutex);
        return m_windows->m_displays.back();
    }

    // The run as another user, who may do with the folder only what the mode lets everyone do.
    std::shared_ptr<RunProgress> runAsAnotherUserWithFolderMode(const std::vector<URL> &urls,
                                                                const std::string &folder, mode_t mode)
    {
        // The mode is changed before the AsAnotherUser scope opens and put back to 0755 only after
        // it closes, so both chmod calls run outside that scope.
        EXPECT_EQ(chmod(folder.c_str(), mode), 0);
        std::shared_ptr<RunProgress> display;
        {
            const AsAnotherUser user(foldersAboveDocs(), {m_docs, cacheHome()});
            // The display is kept past the scope, so callers inspect it after the folder's mode is
            // restored.
            display = runAndWait(urls);
        }
        chmod(folder.c_str(), 0755);
        return display;
    }

    // The folders above Docs and the log's, for a test that runs as another user.
    std::vector<std::string> foldersAboveDocs() const
    {
        const std::string volumes = m_environment.volumesFolder();
        // The parent of the volumes folder, the volumes folder itself and the STICK volume, in
        // that order. Docs and the cache home go in AsAnotherUser's second list instead.
        return {fs::path(volumes).parent_path().string(), volumes, m_environment.volume("STICK")};
    }
    // The environment's XDG_CACHE_HOME, passed with Docs to every run as another user.
    static std::string cacheHome() { return std::getenv("XDG_CACHE_HOME"); }

    // An exFAT disk mounted on the folder of that name in Docs; none where this machine cannot
    // make one, the reason in m_noExfatDisk.
    std::unique_ptr<ScopedMount> mountExfatDisk(const std::string &name)
    {
        // Each refusal fills m_noExfatDisk before returning null, so a caller's GTEST_SKIP can
        // show why.
        if (!isRoot()) {
            m_noExfatDisk = "mounting an exFAT image needs root";
            return nullptr;
        }
        // The image lives in m_images, a fixture member, so it outlives the returned mount that
        // the test body holds.
        const std::string image = m_images.file(name + ".img");
        if (!ScopedMount::makeExfatImage(image)) {
            m_noExfatDisk = "mkfs.exfat is not available";
            return nullptr;
        }
        return std::make_unique<ScopedMount>(ScopedMount::exfatImage(image, folder(name)));
    }

    // A companion as a Mac writes it on a FAT disk, with tags and a quarantine flag.
    void companionWithTags(const std::string &dataFile)
    {
        writeFile(dataFile, "data");
        const AppleDoubleTestData::FinderInfoBytes finder = AppleDoubleTestData::finderInfo("TEXT", "ttxt", 0);
        // The companion sits beside the data file as "._" plus its name: Full/file0.txt gets
        // Full/._file0.txt. It holds Finder info built from "TEXT", "ttxt" and 0, besides the tags
        // and quarantine entries.
        writeFile(fs::path(dataFile).parent_path().string() + "/._" + fs::path(dataFile).filename().string(),
                  AppleDoubleTestData::companion(finder, {{tags, "bplist"}, {quarantine, "0083;"}}));
    }

    // Each folder's listing failed with EIO: its "Not cleaned" line is its one verdict, once in
    // the window's list and once in the log, with no "Completed cleaning NAME." beside it, and
    // the run's last word is the first folder's.
    static void expectOneVerdictEach(const RunProgress &display, const std::vector<std::string> &folders)
    {
        // The verdict is the full folder path followed by EIO's message, e.g. "Not cleaned:
        // /x/Other: " then strerror(EIO).
        const auto verdictOn = [](const std::string &folder) {
            return "Not cleaned: " + folder + ": " + std::strerror(EIO);
        };
        const std::vector<std::string> lines = display.lines();
        for (const std::string &folder : folders) {
            EXPECT_EQ(countContaining(lines, verdictOn(folder)), 1u) << folder << " in the window's list";
            EXPECT_EQ(logLinesContaining(verdictOn(folder)), 1u) << folder << " once in the log";
            // The success line names only the last path component, so /x/Other gives "Completed
            // cleaning Other."
            const std::string success = "Completed cleaning " + fs::path(folder).filename().string() + ".";
            EXPECT_EQ(countContaining(lines, success), 0u) << "no second verdict on " << folder;
            EXPECT_EQ(logLinesContaining(success), 0u) << folder;
        }
        // Only the last feedback entry is compared. It must be the first listed folder's verdict,
        // even when a later folder also failed.
        EXPECT_EQ(display.feedback().back(), verdictOn(folders.front())) << "the first folder not cleaned";
    }

    // The disks' images, kept until their mounts are gone.
    TemporaryDirectory m_images;
    // Set only when mountExfatDisk returns null; it is the reason shown by GTEST_SKIP.
    std::string m_noExfatDisk;
};
}

TEST_F(XEngineFailuresTest, AChosenFolderThatCannotBeOpenedIsNotCleanedAndTheRunDoesNotEndInSuccess)
{
    file("Locked/.DS_Store");
    file("Open/.DS_Store");
    // Loop is a relative link to its own name, so any path through it, such as Loop/Inside, cannot
    // resolve and fails with ELOOP.
    fs::create_symlink("Loop", path("Loop"));
    // Only Locked gets mode 0. Open stays readable, so one root's failure must not stop the roots
    // after it.
    const std::shared_ptr<RunProgress> display = runAsAnotherUserWithFolderMode(
        {URL::fileURLWithPath(path("Locked")), URL::fileURLWithPath(path("Loop/Inside")),
         URL::fileURLWithPath(path("Open"))},
        path("Locked"), 0);

    const std::string locked = "Not cleaned: " + path("Locked") + ": " + std::strerror(EACCES);
    const std::string loop = "Not cleaned: " + path("Loop/Inside") + ": " + std::strerror(ELOOP);
    EXPECT_EQ(logLinesContaining(locked), 1u);
    EXPECT_EQ(logLinesContaining(loop), 1u);
    EXPECT_EQ(display->feedback().back(), locked) << "the first root not cleaned is the run's last word";
    const std::vector<std::string> lines = display->lines();
    EXPECT_EQ(countContaining(lines, "Completed cleaning Locked."), 0u);
    EXPECT_EQ(countContaining(lines, "Completed cleaning Open."), 1u);
    // Locked's file stays and Open's goes: each failure skips only its own root.
    EXPECT_TRUE(fileExists(path("Locked/.DS_Store")));
    EXPECT_FALSE(fileExists(path("Open/.DS_Store")));
}

TEST_F(XEngineFailuresTest, AFolderThatCannotBeListedIsStillCleanedByNameButNotWalked)
{
    file(".DS_Store");
    file("Unlisted/.DS_Store");
    file("Unlisted/Inside/.DS_Store");
    // Mode 0333 lets the other user write into and search Unlisted but not read it. A named
    // .DS_Store can be removed, yet no entry such as Inside can be found by listing.
    const std::shared_ptr<RunProgress> display = runAsAnotherUserWithFolderMode({docsURL()}, path("Unlisted"), 0333);

    EXPECT_FALSE(fileExists(path(".DS_Store")));
    EXPECT_FALSE(fileExists(path("Unlisted/.DS_Store"))) << "cleaned by name";
    EXPECT_TRUE(fileExists(path("Unlisted/Inside/.DS_Store"))) << "not walked";
    // A listing refused this way puts no verdict in the log, and the last feedback is still
    // success.
    EXPECT_EQ(logLinesContaining("Not cleaned: "), 0u);
    EXPECT_EQ(display->feedback().back(), "Cleaning completed.");
}

TEST_F(XEngineFailuresTest, AFolderBelowTheRootThatCannotBeOpenedIsSaidInTheWindowAndTheLog)
{
    file(".DS_Store");
    file("Locked/.DS_Store");
    // Mode 0 on a subfolder: the walk reports it with EACCES, but the chosen folder itself was
    // cleaned. The run therefore ends in success, unlike the first test, where a chosen root
    // failed.
    const std::shared_ptr<RunProgress> display = runAsAnotherUserWithFolderMode({docsURL()}, path("Locked"), 0);

    const std::string locked = "Not cleaned: " + path("Locked") + ": " + std::strerror(EACCES);
    EXPECT_EQ(countContaining(display->lines(), locked), 1u) << "in the window's list";
    EXPECT_EQ(logLinesContaining(locked), 1u) << "and once in the log";
    EXPECT_FALSE(fileExists(path(".DS_Store")));
    EXPECT_TRUE(fileExists(path("Locked/.DS_Store")));
    EXPECT_EQ(display->feedback().back(), "Cleaning completed.") << "the chosen folder itself was cleaned";
}

TEST_F(XEngineFailuresTest, CompanionsThatCannotBeRewrittenOnAFullDiskAreEachReportedOnce)
{
    const std::unique_ptr<ScopedMount> mounted = mountExfatDisk("Full");
    // Without root or mkfs.exfat the test is skipped, with m_noExfatDisk's reason.
    if (!mounted)
        GTEST_SKIP() << m_noExfatDisk;
    ASSERT_TRUE(mounted->isMounted()) << mounted->failure();
    const std::string disk = path("Full");
    // Eight companions, each with tags to keep and a quarantine to drop, so each must be rewritten
    // rather than deleted.
    constexpr int companions = 8;
    for (int index = 0; index < companions; ++index)
        companionWithTags(disk + "/file" + std::to_string(index) + ".txt");
    // Filled to the last byte: no companion can be written anew.
    {
        const int filler = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(filler, 0);
        // Large blocks fill most of the space quickly. The byte-by-byte loop then takes whatever
        // is left, so even a one-byte write fails afterwards.
        const std::string block(65536, 'x');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        const std::string byte(1, 'x');
        while (write(filler, byte.data(), 1) > 0) {
        }
        close(filler);
    }
    // The first companion's bytes before the run, to show that a failed rewrite leaves it
    // untouched.
    const std::string before = readFile(disk + "/._file0.txt");

    const std::shared_ptr<RunProgress> display = runAndWait({URL::fileURLWithPath(disk)});

    const std::string failure = std::strerror(ENOSPC);
    const std::vector<std::string> lines = display->lines();
    // The total of eight shows that no other line mentions ENOSPC. The per-file check below shows
    // that each companion gets exactly one.
    EXPECT_EQ(countContaining(lines, failure), std::size_t(companions)) << "one line for each companion";
    EXPECT_EQ(logLinesContaining(failure), std::size_t(companions));
    for (int index = 0; index < companions; ++index)
        EXPECT_EQ(countContaining(lines, failure + " when deleting ._file" + std::to_string(index) + ".txt"), 1u);
    EXPECT_EQ(readFile(disk + "/._file0.txt"), before) << "a companion that could not be rewritten is as it was";
}

TEST_F(XEngineFailuresTest, AFoldersOwnCompanionOnAnExfatDiskIsJudgedByWhatItHoldsWithoutAFalseError)
{
    const std::unique_ptr<ScopedMount> mounted = mountExfatDisk("Disk");
    if (!mounted)
        GTEST_SKIP() << m_noExfatDisk;
    ASSERT_TRUE(mounted->isMounted()) << mounted->failure();
    const std::string disk = path("Disk");
    // Each folder's own "._.", as a Mac's archiver leaves it: at the top and below it, with tags
    // (kept) and a quarantine flag; deeper down a quarantine flag alone, nothing to keep.
    fs::create_directories(disk + "/Sub/Deeper");
    const AppleDoubleTestData::FinderInfoBytes finder = AppleDoubleTestData::finderInfo("fold", "MACS", 0);
    // The top folder and Sub get a "._." with Finder info from "fold", "MACS" and 0. Deeper's
    // holds empty Finder info.
    for (const std::string &folder : {disk, disk + "/Sub"})
        writeFile(folder + "/._.", AppleDoubleTestData::companion(finder, {{tags, "bplist"}, {quarantine, "0083;"}}));
    writeFile(disk + "/Sub/Deeper/._.",
              AppleDoubleTestData::companion(AppleDoubleTestData::FinderInfoBytes{}, {{quarantine, "0083;"}}));

    // On every clean, not only the first.
    for (int clean = 1; clean <= 2; ++clean) {
        SCOPED_TRACE("clean " + std::to_string(clean));
        const std::vector<std::string> lines = runAndWait({URL::fileURLWithPath(disk)})->lines();
        EXPECT_EQ(countContaining(lines, " when deleting "), 0u) << "no false error";
        // First clean: the quarantine goes from the two "._." files that hold tags, which are
        // rewritten. The second clean finds nothing, so the count is 2 and then 0.
        EXPECT_EQ(countContaining(lines, "Deleted " + quarantine + " in ._."), clean == 1 ? 2u : 0u);
        // Deeper's "._." has nothing to keep, so it is deleted whole, once: 1 on the first clean,
        // 0 on the second.
        EXPECT_EQ(countContaining(lines, "Deleted ._. in Deeper"), clean == 1 ? 1u : 0u);
        for (const std::string &folder : {disk, disk + "/Sub"}) {
            // Exact order and content: Finder info and tags remain on the folder's "/." path, with
            // no quarantine left.
            EXPECT_EQ(ExtendedAttributes::list(folder + "/."), (std::vector<std::string>{"com.apple.FinderInfo", tags}))
                << folder << ": the folder keeps its tags in its own \"._.\"";
        }
        EXPECT_FALSE(fileExists(disk + "/Sub/Deeper/._.")) << "nothing it held was kept";
    }
}

TEST_F(XEngineFailuresTest, ADamagedCompanionIsReportedOnceAndLeftAsItWasInAWindowOrInTheBackground)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting a ramfs needs root";
    const std::string disk = folder("Plain");
    ScopedMount mounted("ramfs", disk);
    ASSERT_TRUE(mounted.isMounted()) << mounted.failure();
    writeFile(disk + "/a.txt", "data");
    // Plain text named like a companion. The run must report it as damaged and leave it byte for
    // byte.
    writeFile(disk + "/._a.txt", "Not written by a Mac");
    companionWithTags(disk + "/b.txt");

    const std::shared_ptr<RunProgress> display = runAndWait({URL::fileURLWithPath(disk)});

    const std::string damaged = "The AppleDouble file \"._a.txt\" is damaged.";
    EXPECT_EQ(countContaining(display->lines(), damaged), 1u);
    // The window run logs this once, and that line already holds the longer "when deleting ._a.txt
    // in" form counted below.
    EXPECT_EQ(logLinesContaining(damaged), 1u);
    EXPECT_EQ(readFile(disk + "/._a.txt"), "Not written by a Mac");
    EXPECT_EQ(countContaining(display->lines(), "Deleted " + quarantine + " in ._b.txt"), 1u)
        << "the sound companion beside it is cleaned";

    // A background clean has no window: the log says so whether or not deletions are logged.
    PreferencesSupport::standardUserDefaults().setObject(Value(false), "logDeletions");
    // A background engine cleans the same disk, and the log is checked right after the call
    // returns. The count of 2 is one line from the window run plus one from this clean.
    XEngine::make(false, false, false, false, false)->cleanOnThread({disk}, watchedRootsAt({disk}));
    EXPECT_EQ(logLinesContaining(damaged + " when deleting ._a.txt in "), 2u);
    EXPECT_EQ(readFile(disk + "/._a.txt"), "Not written by a Mac");
}

TEST_F(XEngineFailuresTest, TheAttributeRunSaysWhichChosenItemItCouldNotReach)
{
    file("Locked/a.txt");
    file("Unreadable/a.txt");
    file("Open/a.txt");
    // Mode 0: neither the folder nor its a.txt can be reached by the other user.
    ASSERT_EQ(chmod(path("Locked").c_str(), 0), 0);
    // May be searched but not read: none of its files can be named.
    ASSERT_EQ(chmod(path("Unreadable").c_str(), 0333), 0);
    // Each flag starts at the opposite of what is expected, so a call that never ran fails its
    // check.
    bool lockedReached = true;
    bool fileInLockedReached = true;
    bool unreadableReached = true;
    bool openReached = false;
    {
        const AsAnotherUser user(foldersAboveDocs(), {m_docs, cacheHome()});
        const std::shared_ptr<XEngine> engine = makeEngine();
        lockedReached = engine->removeAttributes(URL::fileURLWithPath(path("Locked")));
        fileInLockedReached = engine->removeAttributes(URL::fileURLWithPath(path("Locked/a.txt")));
        unreadableReached = engine->removeAttributes(URL::fileURLWithPath(path("Unreadable")));
        openReached = engine->removeAttributes(URL::fileURLWithPath(path("Open")));
    }
    // Modes are restored after the AsAnotherUser scope, as in runAsAnotherUserWithFolderMode.
    chmod(path("Locked").c_str(), 0755);
    chmod(path("Unreadable").c_str(), 0755);

    EXPECT_FALSE(lockedReached);
    EXPECT_FALSE(fileInLockedReached);
    EXPECT_FALSE(unreadableReached);
    EXPECT_TRUE(openReached);
    // Each of the three unreachable items gets exactly one EACCES verdict in the log.
    for (const char *item : {"Locked", "Locked/a.txt", "Unreadable"})
        EXPECT_EQ(logLinesContaining("Not cleaned: " + path(item) + ": " + std::strerror(EACCES)), 1u) << item;
}

TEST_F(XEngineFailuresTest, AListingThatFailsInAWalkIsSaidAndWhatWasListedIsStillWalked)
{
    // The fixed-name options, so every name in fixedNames is deleted by name from each folder.
    setDiskOptions({{"dsstore", true}, {"thumbsdb", true}, {"desktopini", true}, {"apdisk", true},
                    {"iconfile", true}, {timeMachineFile, true}, {"onlyCleanManually", false}});
    for (const char *folder : {"a", "b"}) {
        for (const std::string &name : fixedNames)
            file(folder + ("/" + name));
    }
    for (const char *name : {"a/sub/.DS_Store", "b/sub/.DS_Store", "c/.DS_Store"})
        file(name);
    // As a failing disk answers: "a" once its entries are read, "b" at once.
    const FailingListings failing({{path("a"), 1}, {path("b"), 0}});

    const std::shared_ptr<RunProgress> display = runAndWait({docsURL()});

    for (const std::string &name : fixedNames) {
        EXPECT_FALSE(fileExists(path("a/" + name))) << name;
        EXPECT_FALSE(fileExists(path("b/" + name))) << name << ": asked for by name, though nothing of b was listed";
    }
    EXPECT_FALSE(fileExists(path("a/sub/.DS_Store"))) << "listed before the failure, so walked";
    EXPECT_TRUE(fileExists(path("b/sub/.DS_Store"))) << "nothing of it was listed";
    EXPECT_FALSE(fileExists(path("c/.DS_Store")));
    // One EIO verdict for each failed listing, in the window and in the log.
    for (const char *name : {"a", "b"}) {
        const std::string line = "Not cleaned: " + path(name) + ": " + std::strerror(EIO);
        EXPECT_EQ(countContaining(display->lines(), line), 1u) << name;
        EXPECT_EQ(logLinesContaining(line), 1u) << name;
    }
    EXPECT_EQ(display->feedback().back(), "Cleaning completed.") << "the chosen folder itself was listed";
}

TEST_F(XEngineFailuresTest, AChosenFolderWhoseListingFailsHasOneVerdictInTheWindowAndTheLog)
{
    setDiskOptions({{"dsstore", true}, {"onlyCleanManually", false}});
    // Deletions are logged, so the log also carries deletion lines. The verdict must still appear
    // there only once.
    PreferencesSupport::standardUserDefaults().setObject(Value(true), "logDeletions");
    file(".DS_Store");
    file("a/.DS_Store");
    // The chosen folder fails once its entries are read, another beside it at once.
    const std::string other = m_environment.volume("STICK") + "/Other";
    fs::create_directories(other);
    writeFile(other + "/.DS_Store", "x");
    const FailingListings failing({{m_docs, 1}, {other, 0}});

    const std::shared_ptr<RunProgress> display = runAndWait({docsURL(), URL::fileURLWithPath(other)});

    EXPECT_FALSE(fileExists(path(".DS_Store")));
    EXPECT_FALSE(fileExists(path("a/.DS_Store"))) << "listed before the failure, so walked";
    EXPECT_FALSE(fileExists(other + "/.DS_Store")) << "asked for by name";
    // Both chosen roots failed, so, unlike the walk test, the last word is Docs's verdict, the
    // first root given.
    expectOneVerdictEach(*display, {m_docs, other});
}

TEST_F(XEngineFailuresTest, TheAttributeRunOfAChosenFolderWhoseListingFailsHasOneVerdictToo)
{
    PreferencesSupport::standardUserDefaults().setObject(Value(true), "logDeletions");
    const std::string other = m_environment.volume("STICK") + "/Other";
    fs::create_directories(other);
    writeFile(other + "/c.txt", "x");
    // Each item gets the "user." quarantine attribute. A file system that refuses it skips the
    // whole test.
    for (const std::string &item : {file("a.txt"), file("b.txt"), other + "/c.txt"}) {
        if (lsetxattr(item.c_str(), ("user." + quarantine).c_str(), "q", 1, 0) != 0)
            GTEST_SKIP() << "the temporary folder keeps no user attributes";
    }
    // The chosen folder fails once its entries are read, another beside it at once.
    const FailingListings failing({{m_docs, 1}, {other, 0}});

    // The attribute run prints each listing failure to standard output, captured here around the
    // run.
    testing::internal::CaptureStdout();
    const std::shared_ptr<RunProgress> display =
        runAndWait({docsURL(), URL::fileURLWithPath(other)}, &XEngine::cleanXAttrsWithProgressUI);
    const std::string printed = testing::internal::GetCapturedStdout();

    for (const char *name : {"a.txt", "b.txt"})
        EXPECT_TRUE(ExtendedAttributes::list(path(name)).empty()) << name << " was listed before the failure";
    // The attribute was set as "user." plus quarantine; the expectation names it without that
    // prefix.
    EXPECT_EQ(ExtendedAttributes::list(other + "/c.txt"), std::vector<std::string>{quarantine})
        << "nothing of Other was listed";
    // One line, "error: " plus EIO's number, for each failing listing. Two folders fail, so the
    // text appears twice.
    const std::string failure = "error: " + std::to_string(EIO) + "\n";
    EXPECT_EQ(printed, failure + failure) << "each failing listing is still printed";
    expectOneVerdictEach(*display, {m_docs, other});
}
