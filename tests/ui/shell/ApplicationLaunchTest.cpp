/*
 * Runs the built executable as a separate process through TarnwickProcess, with a fresh
 * TarnwickHome for each test. Each test judges the process by its exit status, its standard error
 * and the files left in the home. A first start must report a new install and store the build, and
 * a later start of the same build must not. Launches made while an instance runs hand over their
 * request and exit, whether it is a reopen, a clean or --quit, and the running instance carries it
 * out. Standard error is swapped for a pipe whose reader is gone, a full pipe or no descriptor at
 * all, to check that cleaning and quitting still work and that no stray text reaches files opened
 * later.
 */
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

#include "TarnwickProcess.h"
#include "TestSupport.h"

using namespace std::chrono_literals;

// The real executable on the offscreen platform: start-up, re-open and the quit paths.
class ApplicationLaunchTest : public testing::Test
{
protected:
    // Google Test builds a new fixture for each test, so each test gets an unused home.
    TarnwickHome m_home;
};

TEST_F(ApplicationLaunchTest, AFirstLaunchIsANewInstallAndTheSameBuildAgainIsNot)
{
    {
        TarnwickProcess first(m_home);
        ASSERT_TRUE(first.start());
        EXPECT_TRUE(first.logged("New version installed!"));
        // The preferences file must hold build 100 as an integer. The second start, finding that
        // build stored, must not report a new install.
        EXPECT_NE(readFile(m_home.preferencesFile()).find("<key>build</key>\n\t<integer>100</integer>"),
                  std::string::npos)
            << readFile(m_home.preferencesFile());
        // An interrupt ends the process with status 0 and the quit message, as a terminate signal
        // does below.
        EXPECT_EQ(first.endWith(SIGINT), 0);
        EXPECT_TRUE(first.logged("Tarnwick has quit."));
    }
    TarnwickProcess again(m_home);
    ASSERT_TRUE(again.start());
    EXPECT_FALSE(again.logged("New version installed!")) << again.errors();
    EXPECT_EQ(again.endWith(SIGTERM), 0);
}

TEST_F(ApplicationLaunchTest, AStartWithoutPathsIsAReopenAndTheLaunchersQuitEndsTheInstance)
{
    TarnwickProcess instance(m_home);
    ASSERT_TRUE(instance.start());

    // A launch with no arguments while an instance runs must exit 0 with nothing on standard
    // error, and the instance logs that it was asked to show its window.
    const TarnwickHome::Finished reopen = m_home.run({});
    EXPECT_EQ(reopen.status, 0);
    EXPECT_EQ(reopen.errors, "");
    EXPECT_TRUE(runEventLoopUntil([&] { return instance.logged("Asked to show the main window."); }));
    EXPECT_FALSE(instance.hasEnded());

    // --quit from a second launch ends the instance with status 0 and removes its socket.
    const TarnwickHome::Finished quit = m_home.run({"--quit"});
    EXPECT_EQ(quit.status, 0);
    EXPECT_EQ(instance.waitForEnd(), 0);
    EXPECT_TRUE(instance.logged("Tarnwick has quit.")) << instance.errors();
    EXPECT_FALSE(std::filesystem::exists(m_home.socketPath()));
}

TEST_F(ApplicationLaunchTest, PathsOnTheCommandLineAreCleanedAsOneRequestInTheirOrder)
{
    std::vector<std::string> folders;
    QStringList arguments;
    // The names are not in alphabetical order, so a matching order in the log shows command-line
    // order rather than sorting.
    for (const char *name : {"Zebra", "Apple", "Mango"}) {
        folders.push_back(m_home.file(name));
        std::filesystem::create_directories(folders.back());
        // Each folder gets a .DS_Store to clean. Its disappearance is what marks the folder as
        // cleaned.
        writeFile(folders.back() + "/.DS_Store", "Bud1");
        arguments << QString::fromStdString(folders.back());
    }
    TarnwickProcess instance(m_home);
    ASSERT_TRUE(instance.start(arguments));
    for (const std::string &folder : folders)
        EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(folder + "/.DS_Store"); }, 60s)) << folder;

    const std::string errors = instance.errors();
    std::size_t previous = 0;
    // Each request must appear after the previous one in standard error. previous starts at 0, so
    // the first match only needs to be past the start.
    for (const std::string &folder : folders) {
        const std::size_t asked = errors.find("Asked to clean " + folder);
        ASSERT_NE(asked, std::string::npos) << folder;
        EXPECT_GT(asked, previous) << folder << " out of order";
        previous = asked;
    }
    // The day's log names folders by their last component, and it must list them in the same
    // order.
    const std::string log = m_home.todaysLog();
    EXPECT_LT(log.find("Cleaning Zebra"), log.find("Cleaning Apple"));
    EXPECT_LT(log.find("Cleaning Apple"), log.find("Cleaning Mango"));
    EXPECT_EQ(instance.endWith(SIGTERM), 0);
}

TEST_F(ApplicationLaunchTest, AStandardErrorThatTakesNothingNeitherEndsNorHoldsItUp)
{
    // `tarnwick 2> >(exit 0)`, or `tarnwick 2>&1 | tee log` once tee has ended: a pipe whose reader
    // has gone. A pipe that nobody reads, full. No standard error at all.
    enum class Given { brokenPipe, fullPipe, closed };
    for (const Given given : {Given::brokenPipe, Given::fullPipe, Given::closed}) {
        const std::string name = given == Given::brokenPipe ? "broken pipe" : given == Given::fullPipe ? "full pipe" : "closed";
        int ends[2];
        // O_CLOEXEC keeps both ends out of the started processes. dup2 clears that flag on the
        // copy placed at descriptor 2, so only the child's standard error holds the pipe.
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        if (given == Given::brokenPipe) {
            // With the read end closed before the start, every write to standard error fails with
            // a broken pipe.
            close(ends[0]);
            ends[0] = -1;
        } else if (given == Given::fullPipe) {
            // Filled through a description of its own: the one the start gets stays blocking.
            const int filler = open(("/proc/self/fd/" + std::to_string(ends[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(filler, 0);
            const std::string block(4096, 'x');
            // Writes 4096-byte blocks until the nonblocking write fails, which leaves the pipe
            // full. The child's descriptor stays blocking, so a write that waits would stall it.
            while (write(filler, block.data(), block.size()) > 0) {
            }
            close(filler);
        }
        const int writeEnd = ends[1];
        m_home.setChildSetUp([given, writeEnd] {
            // For the closed case, descriptor 2 is simply closed. Otherwise the prepared write end
            // becomes the child's standard error.
            return given == Given::closed ? close(STDERR_FILENO) == 0 : dup2(writeEnd, STDERR_FILENO) == STDERR_FILENO;
        });
        TarnwickProcess instance(m_home);
        ASSERT_TRUE(instance.start()) << name;
        // Reset so the later run calls for the hand-over and quit keep an ordinary standard error.
        m_home.setChildSetUp({});

        const std::string folder = m_home.file("Cleaned with a " + name);
        std::filesystem::create_directories(folder);
        writeFile(folder + "/.DS_Store", "Bud1");
        // The folder is handed to the running instance, whose own standard error is the broken,
        // full or missing one.
        const TarnwickHome::Finished handed = m_home.run({QString::fromStdString(folder)});
        EXPECT_EQ(handed.status, 0) << name << ": " << handed.errors;
        EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(folder + "/.DS_Store"); }, 60s)) << name;
        // What was meant for standard error went into no file opened since.
        EXPECT_EQ(m_home.todaysLog().find("Tarnwick: "), std::string::npos) << name;
        // When descriptor 2 is closed, the next file the process opens takes the lowest free
        // descriptor, which is 2. Text meant for standard error would then land in the log or in
        // the lock file beside the socket, so both are searched for the message prefix.
        EXPECT_EQ(readFile(m_home.socketPath() + ".lock").find("Tarnwick: "), std::string::npos) << name;

        const TarnwickHome::Finished quit = m_home.run({"--quit"});
        EXPECT_EQ(quit.status, 0) << name;
        EXPECT_EQ(instance.waitForEnd(), 0) << name;
        // Closes whatever this case left open. -1 marks a read end that was already closed.
        for (const int end : ends) {
            if (end >= 0)
                close(end);
        }
    }
}
