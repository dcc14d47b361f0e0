/*
 * Tests the engine's run paths: the attribute run and its warning alert, zip archives (including
 * damaged ones and ones in folders another user may only search), items that are neither folders
 * nor archives, simulations, the scheduled run's window closing, and a run with no window.
 * AnsweringAlerts replaces the alert presenter for every test, so alerts are answered without a
 * person and their contents are recorded. Tests start runs with makeEngine or XEngine::make and
 * wait through waitForFinishedRuns. They then read the newest display, the log, the files'
 * attributes or the zip listings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "Alert.h"
#include "AsAnotherUser.h"
#include "EngineFixture.h"
#include "Logger.h"
#include "PreferencesSupport.h"
#include "TestSupport.h"
#include "UserDefaults.h"

namespace fs = std::filesystem;

namespace
{
// Answers every alert with the chosen button, ticking the suppression box when told to.
class AnsweringAlerts : public AlertPresenter
{
public:
    // Records what the alert showed, sets the suppression box as told, and returns answer as the
    // chosen button's index. 0 picks the first title and 1 the second, as the cancel test uses.
    std::size_t present(Alert &alert) override
    {
        shown.push_back(alert.messageText());
        informative.push_back(alert.informativeText());
        buttons = alert.buttonTitles();
        style = alert.style();
        showsSuppression = alert.showsSuppressionButton();
        alert.setSuppressionButtonChecked(tickSuppression);
        return answer;
    }

    // Message and informative texts accumulate across alerts, while buttons, style and
    // showsSuppression keep only the last alert's values.
    std::vector<std::string> shown;
    std::vector<std::string> informative;
    std::vector<std::string> buttons;
    Alert::Style style = Alert::Style::warning;
    bool showsSuppression = false;
    std::size_t answer = 0;
    bool tickSuppression = false;
};

// Lists the item itself, not a link's target, and keeps only "user." names, sorted so tests can
// compare whole vectors. When the call fails, size is -1 and the list is empty.
std::vector<std::string> userAttributes(const std::string &path)
{
    std::string list(4096, '\0');
    const ssize_t size = llistxattr(path.c_str(), list.data(), list.size());
    std::vector<std::string> names;
    // Names sit back to back, each ending in NUL, and each step jumps past the next NUL. For
    // example, "user.a\0user.b\0" yields user.a at 0 and user.b at 7.
    for (std::size_t at = 0; size > 0 && at < std::size_t(size); at = list.find('\0', at) + 1) {
        const std::string name = list.c_str() + at;
        if (name.starts_with("user."))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the command through the shell and returns its standard output, or an empty string when
// popen fails.
std::string commandOutput(const std::string &command)
{
    std::string output;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, count);
        pclose(pipe);
    }
    return output;
}

class XEngineRunsTest : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // Every alert in a test goes to m_alerts. TearDown removes it before the fixture's own
        // teardown.
        Alert::setPresenter(m_alerts);
    }

    void TearDown() override
    {
        Alert::setPresenter(nullptr);
        EngineFixture::TearDown();
    }

    // Needs at least one display; each caller first waits for a finished run.
    std::shared_ptr<RunProgress> lastDisplay()
    {
        std::lock_guard lock(m_windows->m_mutex);
        return m_windows->m_displays.back();
    }

    // A folder on the scripted ext4 disk, whose attributes are the file system's own.
    std::string attributeFolder()
    {
        const std::string folder = m_environment.volume("MacDisk") + "/Attrs";
        fs::create_directories(folder + "/Sub");
        // Three plain files, one of them inside Sub, so a run can show whether it enters
        // subfolders.
        for (const char *name : {"one", "two", "Sub/deeper"})
            writeFile(folder + "/" + name, "x");
        return folder;
    }

    // The archive in Docs, made by zip from the named files.
    std::string archive(const std::string &name, const std::vector<std::string> &members)
    {
        // Members are made under Docs/src and zipped from there, so entries keep relative paths
        // such as __MACOSX/._a.txt. The archive is written to path(name).
        std::string command = "cd '" + m_docs + "/src' && zip -q -r '" + path(name) + "'";
        for (const std::string &member : members) {
            file("src/" + member);
            command += " '" + member + "'";
        }
        // A failing zip is reported, but the path is still returned.
        EXPECT_EQ(std::system(command.c_str()), 0);
        return path(name);
    }

    std::shared_ptr<AnsweringAlerts> m_alerts = std::make_shared<AnsweringAlerts>();
};
}

TEST_F(XEngineRunsTest, TheShiftRunStripsTheFilesDirectlyInsideAFolderEvenInASimulation)
{
    const std::string folder = attributeFolder();
    // FinderInfo goes on one, on Sub/deeper and on the folder itself, so the run shows what it
    // strips and what it leaves.
    for (const char *item : {"/one", "/Sub/deeper", ""}) {
        if (lsetxattr((folder + item).c_str(), "user.com.apple.FinderInfo", "x", 1, 0) != 0)
            GTEST_SKIP() << "the temporary folder keeps no user attributes";
    }
    ASSERT_EQ(lsetxattr((folder + "/one").c_str(), "user.com.apple.quarantine", "q", 1, 0), 0);
    // Ticking the box must store suppressXAttrWarning, which keeps the second run below from
    // showing the alert.
    m_alerts->tickSuppression = true;

    makeEngine(true, true)->cleanXAttrsWithProgressUI({URL::fileURLWithPath(folder)});
    ASSERT_TRUE(waitForFinishedRuns(1));

    ASSERT_EQ(m_alerts->shown,
              std::vector<std::string>{"Attributes will be removed from an item on a APFS, HFS or Linux disk."});
    EXPECT_EQ(m_alerts->buttons, (std::vector<std::string>{"Remove Attributes", "Cancel"}));
    EXPECT_EQ(m_alerts->style, Alert::Style::critical);
    EXPECT_TRUE(m_alerts->showsSuppression);
    EXPECT_TRUE(PreferencesSupport::standardUserDefaults().boolForKey("suppressXAttrWarning"));

    EXPECT_TRUE(userAttributes(folder + "/one").empty());
    EXPECT_EQ(userAttributes(folder + "/Sub/deeper").size(), 1u) << "subfolders are not entered";
    EXPECT_EQ(userAttributes(folder).size(), 1u) << "the folder's own attributes stay";
    const auto display = lastDisplay();
    // Two deleted: one's FinderInfo and quarantine.
    EXPECT_EQ(display->m_deleted.load(), 2);
    EXPECT_EQ(display->m_examined.load(), 1);
    const auto lines = display->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Removed com.apple.quarantine attribute from one"), lines.end());
    EXPECT_EQ(display->feedback().back(), "Cleaning completed.");

    // A second run on the file itself: the suppressed warning is not shown, and the deeper file is
    // stripped.
    makeEngine()->cleanXAttrsWithProgressUI({URL::fileURLWithPath(folder + "/Sub/deeper")});
    ASSERT_TRUE(waitForFinishedRuns(2));
    EXPECT_EQ(m_alerts->shown.size(), 1u) << "suppressed";
    EXPECT_TRUE(userAttributes(folder + "/Sub/deeper").empty());
    EXPECT_EQ(lastDisplay()->m_examined.load(), 1);
}

TEST_F(XEngineRunsTest, CancellingTheAttributeWarningRunsNothing)
{
    const std::string folder = attributeFolder();
    if (lsetxattr((folder + "/one").c_str(), "user.kept", "x", 1, 0) != 0)
        GTEST_SKIP() << "the temporary folder keeps no user attributes";
    // Button 1 is Cancel, so no run should start and no window should be made.
    m_alerts->answer = 1;

    makeEngine()->cleanXAttrsWithProgressUI({URL::fileURLWithPath(folder)});
    // A short spell of the event loop lets anything queued after the alert happen, which the
    // checks then rule out.
    runEventLoopFor(std::chrono::milliseconds(50));

    EXPECT_EQ(m_alerts->shown.size(), 1u);
    EXPECT_TRUE(m_windows->m_displays.empty());
    EXPECT_EQ(userAttributes(folder + "/one"), std::vector<std::string>{"user.kept"});
}

TEST_F(XEngineRunsTest, AnArchiveLosesItsMetadataEntriesAndADamagedOneIsReported)
{
    const std::string good = archive("good.zip", {"a.txt", "__MACOSX/._a.txt", ".DS_Store", "b/.DS_Store"});
    // It starts with PK yet is not an archive, so it is reported as the run's one error.
    writeFile(path("bad.zip"), "PK not really an archive");

    // bad.zip is given first, yet its verdict is still the last feedback after good.zip is
    // cleaned.
    makeEngine()->cleanWithProgressUI({URL::fileURLWithPath(path("bad.zip")), URL::fileURLWithPath(good)});
    ASSERT_TRUE(waitForFinishedRuns(1));

    EXPECT_EQ(commandOutput("unzip -Z1 '" + good + "'"), "a.txt\n");
    const auto display = lastDisplay();
    EXPECT_EQ(display->errors().size(), 1u);
    EXPECT_NE(Logger::shared().logContents().value_or("").find("Not cleaned: " + path("bad.zip") + ": "
                                                                + display->errors().front()),
              std::string::npos)
        << "the log says so too";
    // Three deleted: the three metadata members, leaving only a.txt.
    EXPECT_EQ(display->m_deleted.load(), 3);
    const auto feedback = display->feedback();
    EXPECT_NE(std::find(feedback.begin(), feedback.end(), "Cleaning Archive good.zip..."), feedback.end());
    EXPECT_NE(std::find(feedback.begin(), feedback.end(), "Cleaned Archive good.zip."), feedback.end());
    EXPECT_EQ(std::find(feedback.begin(), feedback.end(), "Cleaned Archive bad.zip."), feedback.end())
        << "an archive that could not be cleaned is not said to be";
    // rfind at position 0 tests for a prefix, since the error text after it is not fixed here.
    EXPECT_EQ(feedback.back().rfind("Not cleaned: " + path("bad.zip") + ": ", 0), 0u) << feedback.back();
}

TEST_F(XEngineRunsTest, AnArchiveInAFolderThatMayBeSearchedButNotReadIsCleanedWhereItsRenameCanBeMade)
{
    if (!isRoot())
        GTEST_SKIP() << "running as another user needs root";
    // Folders of root's that another user may search but not read: a drop-box they may also
    // write into, one they may not, and a drop-box whose sticky bit keeps root's archive theirs.
    for (const char *name : {"DropBox", "SearchOnly", "Sticky"})
        folder(name);
    const std::string dropped = archive("DropBox/dropped.zip", {"a.txt", "__MACOSX/._a.txt"});
    const std::string searched = archive("SearchOnly/searched.zip", {"a.txt", "__MACOSX/._a.txt"});
    const std::string sticky = archive("Sticky/sticky.zip", {"a.txt", "__MACOSX/._a.txt"});
    // 0733 lets others write and search but not read; 0711 allows search only; 01733 adds the
    // sticky bit, so another user cannot replace root's archive even though its mode 0666 lets
    // them write it.
    ASSERT_EQ(chmod(path("DropBox").c_str(), 0733), 0);
    ASSERT_EQ(chmod(path("SearchOnly").c_str(), 0711), 0);
    ASSERT_EQ(chmod(path("Sticky").c_str(), 01733), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 0666), 0);
    const std::string searchedBefore = readFile(searched);
    const std::string stickyBefore = readFile(sticky);
    // The log exists before the user changes.
    Logger::shared().log("A clean as another user begins.");
    {
        const std::string volumes = m_environment.volumesFolder();
        const AsAnotherUser user({fs::path(volumes).parent_path().string(), volumes, m_environment.volume("STICK"), m_docs},
                                 {dropped, searched, std::getenv("XDG_CACHE_HOME")});
        makeEngine()->cleanWithProgressUI(
            {URL::fileURLWithPath(dropped), URL::fileURLWithPath(searched), URL::fileURLWithPath(sticky)});
        EXPECT_TRUE(waitForFinishedRuns(1));
    }
    for (const char *name : {"DropBox", "SearchOnly", "Sticky"})
        chmod(path(name).c_str(), 0755);

    EXPECT_EQ(commandOutput("unzip -Z1 '" + dropped + "'"), "a.txt\n");
    EXPECT_EQ(std::system(("unzip -tq '" + dropped + "' >/dev/null").c_str()), 0);
    EXPECT_EQ(readFile(searched), searchedBefore);
    EXPECT_EQ(readFile(sticky), stickyBefore);
    for (const char *name : {"DropBox", "SearchOnly", "Sticky"})
        EXPECT_EQ(std::distance(fs::directory_iterator(path(name)), {}), 1) << name << ": a temporary copy is left";
    const std::string log = Logger::shared().logContents().value_or("");
    // SearchOnly allows no new file, so preparation fails with EACCES. Sticky lets the copy be
    // made but not renamed over root's file, so the replace fails with EPERM.
    for (const std::string &line :
         {"Not cleaned: " + searched + ": The zip archive could not be prepared for rewriting. ("
              + std::strerror(EACCES) + ")",
          "Not cleaned: " + sticky + ": The rewritten zip archive could not replace the original. ("
              + std::strerror(EPERM) + ")"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    const auto display = lastDisplay();
    // Only dropped.zip's __MACOSX member counts as deleted; the failed archives add nothing.
    EXPECT_EQ(display->m_deleted.load(), 1);
    const auto feedback = display->feedback();
    EXPECT_NE(std::find(feedback.begin(), feedback.end(), "Cleaned Archive dropped.zip."), feedback.end());
    for (const char *name : {"searched.zip", "sticky.zip"})
        EXPECT_EQ(std::find(feedback.begin(), feedback.end(), std::string("Cleaned Archive ") + name + "."),
                  feedback.end());
}

TEST_F(XEngineRunsTest, EachItemIsCleanedAsWhatItIsAndAnythingElseIsSaid)
{
    // A folder named like an archive, a real archive, a pipe, a plain file and a link where the
    // run was given a folder (as a record's folder replaced by a link since it was resolved).
    setDiskOptions({{"dsstore", true}, {"onlyCleanManually", false}});
    file("photos.zip/.DS_Store");
    const std::string real = archive("real.zip", {"a.txt", ".DS_Store"});
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    file("notes.txt");
    folder("target");
    file("target/.DS_Store");
    ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);

    // The pipe is the first item not cleaned, so its verdict is the last feedback, even though the
    // later file and link fail too.
    makeEngine()->cleanWithProgressUI({URL::fileURLWithPath(path("photos.zip")), URL::fileURLWithPath(real),
                                       URL::fileURLWithPath(path("pipe")), URL::fileURLWithPath(path("notes.txt")),
                                       URL::fileURLWithPath(path("link"))});
    ASSERT_TRUE(waitForFinishedRuns(1));

    EXPECT_FALSE(fileExists(path("photos.zip/.DS_Store"))) << "a folder is walked whatever its name";
    EXPECT_EQ(commandOutput("unzip -Z1 '" + real + "'"), "a.txt\n");
    EXPECT_TRUE(fileExists(path("target/.DS_Store"))) << "no link is followed where a folder was given";
    const std::string log = Logger::shared().logContents().value_or("");
    for (const std::string &line : {"Not cleaned: " + path("pipe") + ": Not a folder or a zip archive",
                                    "Not cleaned: " + path("notes.txt") + ": Not a folder or a zip archive",
                                    "Not cleaned: " + path("link") + ": Too many levels of symbolic links"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    const auto feedback = lastDisplay()->feedback();
    EXPECT_EQ(feedback.back(), "Not cleaned: " + path("pipe") + ": Not a folder or a zip archive");
    const auto lines = lastDisplay()->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Completed cleaning photos.zip."), lines.end());
}

TEST_F(XEngineRunsTest, ASimulationLeavesArchivesAloneWithoutAWord)
{
    const std::string good = archive("good.zip", {"a.txt", ".DS_Store"});
    const std::string before = readFile(good);

    makeEngine(true, true)->cleanWithProgressUI({URL::fileURLWithPath(good)});
    ASSERT_TRUE(waitForFinishedRuns(1));

    EXPECT_EQ(readFile(good), before);
    // Exactly two feedback entries: a simulation writes no archive line of either kind.
    EXPECT_EQ(lastDisplay()->feedback(), (std::vector<std::string>{"Starting...", "Cleaning completed."}));
}

TEST_F(XEngineRunsTest, AScheduledRunClosesItsWindowOnlyWhenAskedTo)
{
    UserDefaults &defaults = PreferencesSupport::standardUserDefaults();
    defaults.setObject(Value(true), "scheduledCleaningAutoCloseWindow");
    // Kept in m_engines so the scheduled engine outlives this statement. It is started before the
    // manual run, so it owns the first display.
    m_engines.push_back(XEngine::make(false, true, false, false, true));
    m_engines.back()->cleanWithProgressUI({docsURL()});
    makeEngine()->cleanWithProgressUI({docsURL()});
    ASSERT_TRUE(waitForFinishedRuns(2));

    // The window closes just after the run says it finished.
    std::shared_ptr<RunProgress> scheduled, manual;
    {
        std::lock_guard lock(m_windows->m_mutex);
        scheduled = m_windows->m_displays[0];
        manual = m_windows->m_displays[1];
    }
    // Polls the event loop until the close flag is set; waitForFinishedRuns alone does not cover
    // the close.
    EXPECT_TRUE(runEventLoopUntil([&] { return scheduled->m_closed.load(); }));
    EXPECT_FALSE(manual->m_closed.load()) << "a user's clean never closes its window";
}

TEST_F(XEngineRunsTest, AWindowRunThatGotNoWindowLeavesTheActiveEngines)
{
    // With the factory cleared, the window run gets no window.
    ProgressDisplayFactory::setCurrent(nullptr);
    setDiskOptions({{"dsstore", true}, {"onlyCleanManually", false}});
    file(".DS_Store");
    std::weak_ptr<XEngine> watched;
    {
        const std::shared_ptr<XEngine> engine = makeEngine();
        watched = engine;
        engine->cleanWithProgressUI({docsURL()});
    }
    // m_engines is cleared so the weak pointer can stay alive only if the run itself still holds
    // the engine.
    m_engines.clear();
    EXPECT_TRUE(gone(watched)) << "the run ended with its silent progress, so nothing else releases it";
    // The run still cleaned Docs without a window.
    EXPECT_FALSE(fileExists(path(".DS_Store")));
}
