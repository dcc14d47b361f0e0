#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <set>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include "ScopedMount.h"
#include "SessionManager.h"
#include "TarnwickProcess.h"
#include "TestSupport.h"
#include "UnansweredShares.h"
#include "XServer.h"

using namespace std::chrono_literals;

namespace
{
constexpr auto processTimeout = 60s;
// A quit ends Tarnwick within 2 seconds; the bound leaves room for a loaded machine.
constexpr auto quitBound = 20s;

// Tarnwick as a user runs it: the real executable on a real X server.
class ShellEndToEndTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!m_x.problem().empty())
            GTEST_SKIP() << "No X server for the end-to-end test: " << m_x.problem();
        m_home.environment().insert("DISPLAY", QString::fromStdString(m_x.display()));
        m_home.environment().insert("QT_QPA_PLATFORM", "xcb");
        m_home.environment().remove("WAYLAND_DISPLAY");
    }

    // Another start of tarnwick, which hands its paths over and ends without a word.
    void handOver(const std::string &path)
    {
        const TarnwickHome::Finished finished = m_home.run({QString::fromStdString(path)});
        EXPECT_EQ(finished.status, 0);
        EXPECT_EQ(finished.errors, "");
    }

    std::optional<XServer::Window> mappedWindowTitled(const std::string &title) const
    {
        for (const XServer::Window &window : m_x.mappedWindows()) {
            if (window.title == title)
                return window;
        }
        return std::nullopt;
    }

    // Saves the screen as <build>/screenshots/<name>.png for review, once its picture has stopped
    // changing.
    void saveScreenPicture(const std::string &name) const
    {
        QImage last = m_x.screenshot();
        QElapsedTimer unchanged;
        unchanged.start();
        runEventLoopUntil([&] {
            const QImage now = m_x.screenshot();
            if (now != last) {
                last = now;
                unchanged.restart();
            }
            return unchanged.elapsed() > 500;
        });
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(last.save(QDir(folder).absoluteFilePath(QString::fromStdString(name) + QStringLiteral(".png"))));
    }

    // The ids of the mapped windows once they have stopped changing for a second.
    std::set<std::uint32_t> settledWindows() const
    {
        std::set<std::uint32_t> before;
        QElapsedTimer unchanged;
        unchanged.start();
        runEventLoopUntil([&] {
            std::set<std::uint32_t> now;
            for (const XServer::Window &window : m_x.mappedWindows())
                now.insert(window.id);
            if (now != before) {
                before = now;
                unchanged.restart();
            }
            return unchanged.elapsed() > 1000;
        });
        return before;
    }

    // Waits for a window that is not among those.
    std::optional<XServer::Window> newWindow(const std::set<std::uint32_t> &before) const
    {
        std::optional<XServer::Window> found;
        runEventLoopUntil([&] {
            for (const XServer::Window &window : m_x.mappedWindows()) {
                if (!before.contains(window.id))
                    found = window;
            }
            return found.has_value();
        }, processTimeout);
        return found;
    }

    bool isMapped(std::uint32_t id) const
    {
        const std::vector<XServer::Window> windows = m_x.mappedWindows();
        return std::any_of(windows.begin(), windows.end(), [id](const XServer::Window &window) { return window.id == id; });
    }

    // A folder handed over with Shift held: the attribute run asks first, since the folder is on a
    // disk that keeps attributes natively. The alert's window.
    std::optional<XServer::Window> askToRemoveAttributes(const std::string &folder)
    {
        const std::set<std::uint32_t> before = settledWindows();
        m_x.lockShift(true);
        handOver(folder);
        std::optional<XServer::Window> alert = newWindow(before);
        m_x.lockShift(false);
        return alert;
    }

    // A folder with a file that has an attribute the attribute run removes.
    std::string folderWithAttribute(const std::string &name) const
    {
        const std::string folder = m_home.file(name);
        std::filesystem::create_directories(folder);
        const std::string file = folder + "/photo.jpg";
        writeFile(file, "jpeg");
        EXPECT_EQ(::setxattr(file.c_str(), attribute, "x", 1, 0), 0) << "user attributes on " << folder;
        return file;
    }

    static bool keepsAttribute(const std::string &file)
    {
        return ::getxattr(file.c_str(), attribute, nullptr, 0) == 1;
    }

    static constexpr const char *attribute = "user.com.apple.metadata:kMDItemWhereFroms";
    static constexpr std::uint32_t escapeKey = 0xff1b;
    static constexpr std::uint32_t returnKey = 0xff0d;

    // Makes a folder holding Mac metadata and a file of the user's.
    std::string folderToClean(const std::string &name) const
    {
        const std::string folder = m_home.file(name);
        std::filesystem::create_directories(folder);
        writeFile(folder + "/.DS_Store", "Bud1");
        writeFile(folder + "/notes.txt", "mine");
        return folder;
    }

    XServer m_x;
    TarnwickHome m_home;
};
}

TEST_F(ShellEndToEndTest, TheRunningTarnwickCleansAFolderFromASecondStartAndOnlyQuitEndsIt)
{
    TarnwickProcess instance(m_home);
    ASSERT_TRUE(instance.start());
    const std::string folder = folderToClean("Shared Stuff");
    handOver(folder);

    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(folder + "/.DS_Store"); }, processTimeout));
    EXPECT_TRUE(fileExists(folder + "/notes.txt"));
    EXPECT_TRUE(runEventLoopUntil(
        [&] { return m_home.todaysLog().find("Deleted .DS_Store in Shared Stuff") != std::string::npos; },
        processTimeout))
        << m_home.todaysLog();

    // The progress window carries the application's display name; closing it ends nothing.
    const std::string progressTitle = "Cleaning Shared Stuff \u2014 Tarnwick";
    std::optional<XServer::Window> progress;
    ASSERT_TRUE(runEventLoopUntil([&] { return (progress = mappedWindowTitled(progressTitle)).has_value(); },
                                  processTimeout));
    EXPECT_TRUE(runEventLoopUntil([&] { return instance.logged("Completed cleaning Shared Stuff."); }, processTimeout));
    saveScreenPicture("ShellEndToEnd-progress");
    m_x.close(progress->id);
    EXPECT_TRUE(runEventLoopUntil([&] { return !mappedWindowTitled(progressTitle); }, processTimeout));

    // The launcher's "Show Log" reaches the running instance; the log window closes like any other.
    const TarnwickHome::Finished showLog = m_home.run({"--show-log"});
    EXPECT_EQ(showLog.status, 0) << showLog.errors;
    std::optional<XServer::Window> log;
    ASSERT_TRUE(runEventLoopUntil([&] { return (log = mappedWindowTitled("Log \u2014 Tarnwick")).has_value(); },
                                  processTimeout));
    saveScreenPicture("ShellEndToEnd-log");
    m_x.close(log->id);
    EXPECT_TRUE(runEventLoopUntil([&] { return !mappedWindowTitled("Log \u2014 Tarnwick"); }, processTimeout));

    const std::string later = folderToClean("Later");
    handOver(later);
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(later + "/.DS_Store"); }, processTimeout))
        << "the instance ended when its window closed";

    // SIGTERM takes the quit path: save, the last log line, the socket gone.
    EXPECT_EQ(instance.endWith(SIGTERM), 0);
    EXPECT_TRUE(instance.logged("Tarnwick has quit.")) << instance.errors();
    EXPECT_FALSE(std::filesystem::exists(m_home.socketPath()));
}

TEST_F(ShellEndToEndTest, AFirstLaunchOpensTheMainWindowAndTheSameBuildAgainDoesNot)
{
    {
        TarnwickProcess first(m_home);
        ASSERT_TRUE(first.start());
        std::optional<XServer::Window> window;
        ASSERT_TRUE(runEventLoopUntil([&] { return (window = mappedWindowTitled("Tarnwick")).has_value(); },
                                      processTimeout));
        saveScreenPicture("ShellEndToEnd-first-launch");
        m_x.close(window->id);
        EXPECT_TRUE(runEventLoopUntil([&] { return !mappedWindowTitled("Tarnwick"); }, processTimeout));
        const std::string stillServed = folderToClean("Still served");
        handOver(stillServed);
        EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(stillServed + "/.DS_Store"); }, processTimeout))
            << "closing the main window ended Tarnwick";
        EXPECT_EQ(first.endWith(SIGTERM), 0);
    }
    TarnwickProcess again(m_home);
    ASSERT_TRUE(again.start());
    // By the time a handed folder's progress window shows, a window of the launch would have too.
    const std::string folder = folderToClean("After");
    handOver(folder);
    ASSERT_TRUE(runEventLoopUntil([&] { return mappedWindowTitled("Cleaning After \u2014 Tarnwick").has_value(); },
                                  processTimeout));
    EXPECT_FALSE(mappedWindowTitled("Tarnwick"));

    // Later the launcher's "Open Tarnwick..." brings it.
    const TarnwickHome::Finished open = m_home.run({"--show-window"});
    EXPECT_EQ(open.status, 0) << open.errors;
    EXPECT_TRUE(runEventLoopUntil([&] { return mappedWindowTitled("Tarnwick").has_value(); }, processTimeout));
    EXPECT_EQ(again.endWith(SIGTERM), 0);
}

TEST_F(ShellEndToEndTest, ClosingAnAlertEndsNothing)
{
    if (!isRoot())
        GTEST_SKIP() << "a read-only disk needs root to mount";
    TarnwickProcess instance(m_home);
    ASSERT_TRUE(instance.start());
    const std::string disk = m_home.file("Locked Disk");
    std::filesystem::create_directories(disk);
    const ScopedMount readOnly("tmpfs", disk, true);
    ASSERT_TRUE(readOnly.isMounted()) << readOnly.failure();
    // The windows there are once start-up is over.
    const std::set<std::uint32_t> before = settledWindows();

    // A read-only disk handed over: the running Tarnwick says it cannot clean it.
    handOver(disk);
    const std::optional<XServer::Window> alert = newWindow(before);
    ASSERT_TRUE(alert);
    saveScreenPicture("ShellEndToEnd-read-only-alert");
    m_x.close(alert->id);
    EXPECT_TRUE(runEventLoopUntil([&] { return !isMapped(alert->id); }, processTimeout));

    const std::string later = folderToClean("After The Alert");
    handOver(later);
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(later + "/.DS_Store"); }, processTimeout))
        << "the instance ended when its alert closed";
    EXPECT_EQ(instance.endWith(SIGTERM), 0);
}

TEST_F(ShellEndToEndTest, ATwoButtonAlertGivesItsCautiousAnswerToEscapeAndItsCloseButtonAndTheLaunchersQuitEndsIt)
{
    TarnwickProcess instance(m_home);
    ASSERT_TRUE(instance.start());
    const std::string file = folderWithAttribute("Photos");
    const std::string folder = m_home.file("Photos");

    // "Remove Attributes" / "Cancel": Escape cancels, and so does the window's close button.
    std::optional<XServer::Window> alert = askToRemoveAttributes(folder);
    ASSERT_TRUE(alert);
    saveScreenPicture("ShellEndToEnd-remove-attributes-alert");
    m_x.pressKey(alert->id, escapeKey);
    EXPECT_TRUE(runEventLoopUntil([&] { return !isMapped(alert->id); }, processTimeout)) << "Escape left the alert open";
    alert = askToRemoveAttributes(folder);
    ASSERT_TRUE(alert);
    m_x.close(alert->id);
    EXPECT_TRUE(runEventLoopUntil([&] { return !isMapped(alert->id); }, processTimeout)) << "its close button did not close it";
    EXPECT_TRUE(keepsAttribute(file));

    // Return takes the default button, which does remove them: the road is one that acts.
    alert = askToRemoveAttributes(folder);
    ASSERT_TRUE(alert);
    m_x.pressKey(alert->id, returnKey);
    EXPECT_TRUE(runEventLoopUntil([&] { return !keepsAttribute(file); }, processTimeout));

    // The launcher's Quit while the alert asks ends Tarnwick and answers Cancel.
    const std::string other = folderWithAttribute("More Photos");
    alert = askToRemoveAttributes(m_home.file("More Photos"));
    ASSERT_TRUE(alert);
    const TarnwickHome::Finished quit = m_home.run({"--quit"});
    EXPECT_EQ(quit.status, 0) << quit.errors;
    EXPECT_EQ(instance.waitForEnd(quitBound), 0);
    EXPECT_TRUE(instance.logged("Tarnwick has quit.")) << instance.errors();
    EXPECT_TRUE(keepsAttribute(other)) << "the quit removed what the alert asked about";
}

TEST_F(ShellEndToEndTest, SIGTERMEndsTarnwickWhileAnAlertAsksAndDoesNothingItAskedAbout)
{
    TarnwickProcess instance(m_home);
    ASSERT_TRUE(instance.start());
    const std::string file = folderWithAttribute("Photos");
    ASSERT_TRUE(askToRemoveAttributes(m_home.file("Photos")));

    EXPECT_EQ(instance.endWith(SIGTERM, quitBound), 0);
    EXPECT_TRUE(instance.logged("Tarnwick has quit.")) << instance.errors();
    EXPECT_FALSE(std::filesystem::exists(m_home.socketPath()));
    EXPECT_TRUE(keepsAttribute(file)) << "the quit removed what the alert asked about";
}

TEST_F(ShellEndToEndTest, TheSessionsEndEndsTarnwickWhileAnAlertAsksAndDoesNothingItAskedAbout)
{
    SessionManager session;
    if (!session.problem().empty())
        GTEST_SKIP() << "No session manager: " << session.problem();
    m_home.environment().insert("SESSION_MANAGER", QString::fromStdString(session.address()));
    TarnwickProcess instance(m_home);
    ASSERT_TRUE(instance.start());
    ASSERT_TRUE(runEventLoopUntil([&] { return session.registeredClients() == 1; }, processTimeout));
    const std::string file = folderWithAttribute("Photos");
    ASSERT_TRUE(askToRemoveAttributes(m_home.file("Photos")));

    // The logout: the session manager asks Tarnwick to save itself, then to end.
    session.endSession();
    EXPECT_EQ(instance.waitForEnd(quitBound), 0);
    EXPECT_TRUE(instance.logged("Tarnwick has quit.")) << instance.errors();
    EXPECT_TRUE(keepsAttribute(file)) << "the quit removed what the alert asked about";
}

TEST_F(ShellEndToEndTest, SIGTERMEndsAStartThatShowsAnAlertBeforeItsEventLoopRuns)
{
    if (!isRoot())
        GTEST_SKIP() << "a read-only disk needs root to mount";
    // Tarnwick on a read-only disk named like it, as a disk image is: its start warns first.
    const std::string disk = m_home.file("Tarnwick");
    std::filesystem::create_directories(disk);
    const ScopedMount image("tmpfs", disk);
    ASSERT_TRUE(image.isMounted()) << image.failure();
    const std::filesystem::path built = std::filesystem::path(TARNWICK_EXECUTABLE).parent_path().parent_path();
    for (const char *folder : {"bin", "lib", "share"})
        std::filesystem::create_directories(disk + "/" + folder);
    std::filesystem::copy_file(TARNWICK_EXECUTABLE, disk + "/bin/Tarnwick");
    for (const std::filesystem::directory_entry &library : std::filesystem::directory_iterator(built / "lib"))
        std::filesystem::copy(library.path(), disk + "/lib/" + library.path().filename().string(),
                              std::filesystem::copy_options::copy_symlinks);
    std::filesystem::copy(built / "share", disk + "/share", std::filesystem::copy_options::recursive);
    ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    TarnwickProcess starting(m_home, disk + "/bin/Tarnwick");
    ASSERT_TRUE(starting.launch());
    const std::optional<XServer::Window> warning = newWindow({});
    ASSERT_TRUE(warning);
    saveScreenPicture("ShellEndToEnd-disk-image-warning");
    EXPECT_FALSE(starting.logged("finished starting.")) << "the warning comes before start-up is done";

    EXPECT_EQ(starting.endWith(SIGTERM, quitBound), 0);
    EXPECT_TRUE(starting.logged("Tarnwick has quit.")) << starting.errors();
    EXPECT_FALSE(starting.logged("finished starting.")) << "start-up went on after the quit";
}

TEST_F(ShellEndToEndTest, SharesThatDoNotAnswerHoldUpNothingElse)
{
    TarnwickProcess instance(m_home);
    // Made after the instance, so gone before it: the connections are aborted first, and nothing
    // is left waiting on a share whatever happens below.
    UnansweredShares shares;
    if (!shares.isReady())
        GTEST_SKIP() << "no shares that do not answer: " << shares.failure();
    const std::string share = shares.mount("Dead Share");
    ASSERT_FALSE(share.empty()) << shares.failure();
    // The white list names a folder on the share, one through a link that leads into it, and one
    // of the folder handed below through a link: every clean reads them all.
    const std::string folder = folderToClean("Handed Meanwhile");
    const std::string kept = folder + "/Kept/.DS_Store";
    std::filesystem::create_directories(folder + "/Kept");
    writeFile(kept, "Bud1");
    std::filesystem::create_directory_symlink(share, m_home.file("to share"));
    std::filesystem::create_directory_symlink(folder, m_home.file("to handed"));
    m_home.storeWhiteList(
        {share + "/Photos/*", m_home.file("to share/Photos") + "/*", m_home.file("to handed/Kept") + "/*"});
    // Every start runs where the shares are mounted.
    m_home.setChildSetUp([&shares] { return shares.joinInChild(); });
    ASSERT_TRUE(instance.start()) << "the start waited for the share";
    // Another share stops answering while Tarnwick runs: its mount is seen as any other.
    ASSERT_FALSE(shares.mount("Hung Share").empty()) << shares.failure();

    // A folder handed over meanwhile is cleaned, and so is what is written there later, in the
    // background, as the folder is kept clean from then on; the folder white-listed through a
    // link is kept by both.
    handOver(folder);
    EXPECT_TRUE(runEventLoopUntil([&] { return instance.logged("Completed cleaning Handed Meanwhile."); },
                                  processTimeout))
        << instance.errors();
    EXPECT_FALSE(fileExists(folder + "/.DS_Store"));
    EXPECT_TRUE(fileExists(kept));
    writeFile(kept, "Bud1");
    writeFile(folder + "/.DS_Store", "Bud1");
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(folder + "/.DS_Store"); }, processTimeout))
        << "the background cleaning waited for a share";
    EXPECT_TRUE(fileExists(kept));

    // Quit from the launcher ends it.
    const TarnwickHome::Finished quit = m_home.run({"--quit"});
    EXPECT_EQ(quit.status, 0) << quit.errors;
    EXPECT_EQ(instance.waitForEnd(), 0) << instance.errors();
    EXPECT_TRUE(instance.logged("Tarnwick has quit.")) << instance.errors();
    m_home.setChildSetUp({});
}
