/*
 * Tests the launcher's command-line handling in two ways: in-process, by calling
 * CommandLine::parse on a built argv, and end to end, by running the executable inside a
 * TarnwickHome. The fixture moves the working directory into a temporary folder so that relative
 * arguments resolve there, and its destructor restores it. The checks cover how paths become
 * absolute through what the kernel resolves, so that bytes that are not UTF-8 survive and symbolic
 * links are followed before "..". They also cover how unknown options, Qt's own options, missing
 * paths and conflicting commands are refused with a status and a message, and that help, version
 * and a quit with nothing running start no instance.
 */
#include "CommandLine.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

#include "LauncherCommands.h"
#include "PropertyList.h"
#include "TarnwickProcess.h"
#include "TestSupport.h"

using namespace std::chrono_literals;

namespace
{
CommandLine parse(std::vector<std::string> arguments)
{
    std::string program = "tarnwick";
    // The argv entries point into program and into the by-value arguments, and both outlive the
    // parse call.
    std::vector<char *> argv{program.data()};
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    return CommandLine::parse(static_cast<int>(argv.size()), argv.data());
}

class CommandLineTest : public testing::Test
{
protected:
    CommandLineTest()
    {
        // m_folder is a member and is built before this body runs, so its folder already exists
        // when it becomes the working directory.
        m_previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(m_folder.path());
    }
    // The destructor body runs before the members are destroyed, so the working directory leaves
    // the temporary folder before that folder is removed.
    ~CommandLineTest() override { std::filesystem::current_path(m_previousFolder); }

    // The lock file beside the socket is the sign that an instance started.
    bool instanceStarted() const { return std::filesystem::exists(m_home.socketPath() + ".lock"); }

    // In the folder: W/y\xff (a name that is not UTF-8) beside W/y\xef\xbf\xbd (the same name as
    // text shows it), W/victim beside T/victim, and W/link leading to T/sub; each holding Mac
    // metadata. A textual fold of "W/link/../victim" gives W/victim, the kernel gives T/victim.
    static void makeLookAlikes(const std::string &folder)
    {
        for (const char *name : {"W/y\xff", "W/y\xef\xbf\xbd", "W/victim", "T/victim", "T/sub"}) {
            std::filesystem::create_directories(folder + "/" + name);
            writeFile(folder + "/" + name + "/.DS_Store", "Bud1");
        }
        // The target is relative to W, so the link leads to T/sub.
        std::filesystem::create_directory_symlink("../T/sub", folder + "/W/link");
    }

    // After a clean asked for W/y\xff and W/link/../victim: those two folders are clean, and
    // nothing else is.
    void expectOnlyTheNamedFoldersCleaned(const TarnwickProcess &instance) const
    {
        // Logged paths are canonical, so the expected paths are built from the canonical home.
        const std::string home = std::filesystem::canonical(m_home.path());
        EXPECT_TRUE(runEventLoopUntil([&] { return instance.logged("Completed cleaning victim."); }, 60s))
            << instance.errors();
        // The trailing newline makes the check match the whole path, not just a prefix of a longer
        // one.
        EXPECT_TRUE(instance.logged("Asked to clean " + home + "/W/y\xff\n")) << instance.errors();
        EXPECT_TRUE(instance.logged("Asked to clean " + home + "/T/victim\n")) << instance.errors();
        EXPECT_FALSE(fileExists(m_home.file("W/y\xff/.DS_Store")));
        EXPECT_FALSE(fileExists(m_home.file("T/victim/.DS_Store")));
        // Every look-alike and the link's target must still hold their metadata.
        for (const char *untouched : {"W/y\xef\xbf\xbd", "W/victim", "T/sub"})
            EXPECT_TRUE(fileExists(m_home.file(untouched) + "/.DS_Store")) << untouched;
    }

    TemporaryDirectory m_folder;
    std::filesystem::path m_previousFolder;
    TarnwickHome m_home;
};
}

TEST_F(CommandLineTest, PathsBecomeAbsoluteAndEveryArgumentAfterTheEndOfOptionsIsAPath)
{
    std::filesystem::create_directories(m_folder.file("Photos/2024"));
    // A folder named --help, given after "--", must be taken as a path, not as the help option.
    std::filesystem::create_directories(m_folder.file("--help"));
    writeFile(m_folder.file("-odd"), "");
    // "Photos/2024" is relative and resolves against the working directory the fixture set.
    const CommandLine commandLine = parse({"Photos/2024", m_folder.path(), "--", "-odd", "--help"});
    ASSERT_EQ(commandLine.action, CommandLine::Action::run) << commandLine.problem;
    EXPECT_EQ(commandLine.paths, (std::vector<std::string>{m_folder.file("Photos/2024"), m_folder.path(),
                                                           m_folder.file("-odd"), m_folder.file("--help")}));
    // Paths alone carry no launcher command.
    EXPECT_TRUE(commandLine.command.empty());
}

TEST_F(CommandLineTest, APathKeepsItsBytesAndNamesWhatTheKernelFindsThere)
{
    makeLookAlikes(m_folder.path());
    const std::string folder = std::filesystem::canonical(m_folder.path());
    // "W/link/../victim" resolves through the link to T/victim, and "W/link" resolves to T/sub.
    // The last argument drops "." and the trailing slash but keeps its look-alike bytes, distinct
    // from y\xff.
    const CommandLine commandLine = parse({"W/y\xff", "W/link/../victim", "W/link", "W/./y\xef\xbf\xbd/"});
    ASSERT_EQ(commandLine.action, CommandLine::Action::run) << commandLine.problem;
    EXPECT_EQ(commandLine.paths, (std::vector<std::string>{folder + "/W/y\xff", folder + "/T/victim",
                                                           folder + "/T/sub", folder + "/W/y\xef\xbf\xbd"}));

    // Where the kernel finds nothing, a folder that a textual fold would find does not count.
    std::filesystem::create_directories(m_folder.file("W/only-here"));
    // A link to a name that does not exist, and a link to itself, which the kernel reports as too
    // many levels of symbolic links.
    std::filesystem::create_symlink("nowhere", m_folder.file("W/dangling"));
    std::filesystem::create_symlink("loop", m_folder.file("W/loop"));
    // A textual fold of the first argument would give the existing W/only-here, but the kernel
    // follows the link to T, where no only-here exists.
    const CommandLine refused = parse({"W/link/../only-here", "W/dangling", "W/loop", "W/y\xfe"});
    EXPECT_EQ(refused.action, CommandLine::Action::refuse);
    EXPECT_EQ(refused.status, CommandLine::missingPathStatus);
    // Every refused path is reported as typed, with the system's error text, in argument order,
    // and one closing line states that nothing was cleaned.
    EXPECT_EQ(refused.problem, "tarnwick: cannot clean W/link/../only-here: No such file or directory\n"
                               "tarnwick: cannot clean W/dangling: No such file or directory\n"
                               "tarnwick: cannot clean W/loop: Too many levels of symbolic links\n"
                               "tarnwick: cannot clean W/y\xfe: No such file or directory\n"
                               "Nothing was cleaned.\n");
}

TEST_F(CommandLineTest, MistakenCallsAreRefusedWithTheirReason)
{
    writeFile(m_folder.file("here"), "");
    // "here" exists, so only the relative "gone" and the absolute "also gone" are reported, each
    // as it was given.
    const CommandLine missing = parse({"here", "gone", m_folder.file("also gone")});
    EXPECT_EQ(missing.action, CommandLine::Action::refuse);
    EXPECT_EQ(missing.status, CommandLine::missingPathStatus);
    EXPECT_EQ(missing.problem, "tarnwick: cannot clean gone: No such file or directory\n"
                               "tarnwick: cannot clean "
                                   + m_folder.file("also gone") + ": No such file or directory\nNothing was cleaned.\n");

    // Qt's own options are no exception; nor is a folder whose name begins with "-" before "--".
    std::filesystem::create_directories(m_folder.file("-x"));
    // Each list holds exactly one argument that begins with "-", and that argument is the one
    // reported. "-x" is refused even though a folder of that name exists, because it comes before
    // any "--".
    for (const std::vector<std::string> &arguments :
         std::vector<std::vector<std::string>>{{"--frobnicate"}, {"here", "-x"}, {"-style", "fusion"},
                                               {"-platform", "offscreen"}, {"--platform=offscreen"},
                                               {"-session", "here"}, {"-reverse"}}) {
        const CommandLine unknown = parse(arguments);
        const std::string &option = *std::find_if(arguments.begin(), arguments.end(),
                                                  [](const std::string &argument) { return argument.starts_with('-'); });
        EXPECT_EQ(unknown.action, CommandLine::Action::refuse) << option;
        EXPECT_EQ(unknown.status, CommandLine::usageStatus) << option;
        EXPECT_EQ(unknown.problem,
                  "tarnwick: unknown option " + option + "\nTry 'tarnwick --help' for more information.\n");
    }

    // A launcher command combined with paths is refused with the usage status.
    const CommandLine commandWithPaths = parse({"--show-window", "here"});
    EXPECT_EQ(commandWithPaths.action, CommandLine::Action::refuse);
    EXPECT_EQ(commandWithPaths.status, CommandLine::usageStatus);

    const CommandLine twoCommands = parse({"--show-window", "--quit"});
    EXPECT_EQ(twoCommands.action, CommandLine::Action::refuse);
}

TEST_F(CommandLineTest, EveryLauncherCommandIsAnOptionListedInTheHelp)
{
    const std::string help = CommandLine::helpText();
    for (const LauncherCommand &command : launcherCommands()) {
        const CommandLine commandLine = parse({"--" + command.name});
        EXPECT_EQ(commandLine.action, CommandLine::Action::run) << command.name;
        EXPECT_EQ(commandLine.command, command.name);
        // The space after the option name stops a longer option that shares the prefix from
        // satisfying the check.
        EXPECT_NE(help.find("--" + command.name + " "), std::string::npos) << command.name;
    }
    EXPECT_EQ(parse({"-h"}).action, CommandLine::Action::printHelp);
    // --version is honoured even after a path.
    EXPECT_EQ(parse({"x", "--version"}).action, CommandLine::Action::printVersion);
}

TEST_F(CommandLineTest, HelpAndVersionPrintAndEndWithoutADisplayOrAnInstance)
{
    // With every display variable removed, a start that needed a display would fail, so success
    // shows help and version never open one.
    m_home.environment().remove("DISPLAY");
    m_home.environment().remove("WAYLAND_DISPLAY");
    m_home.environment().remove("QT_QPA_PLATFORM");
    const TarnwickHome::Finished help = m_home.run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with("Usage: tarnwick [PATH...]\n")) << help.output;
    EXPECT_EQ(help.errors, "");

    const TarnwickHome::Finished version = m_home.run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "Tarnwick 1.0.0 (build 100)\n");
    // Neither call left a lock file, so no instance was started.
    EXPECT_FALSE(instanceStarted());
}

TEST_F(CommandLineTest, AMissingPathIsRefusedOnStandardErrorAndNothingStarts)
{
    std::filesystem::create_directories(m_home.file("real"));
    writeFile(m_home.file("real/.DS_Store"), "Bud1");
    // One missing path refuses the whole call with status 1, so the existing folder keeps its
    // metadata.
    const TarnwickHome::Finished finished = m_home.run({"real", "typo"});
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.errors, "tarnwick: cannot clean typo: No such file or directory\nNothing was cleaned.\n");
    EXPECT_EQ(finished.output, "");
    EXPECT_FALSE(instanceStarted());
    EXPECT_TRUE(fileExists(m_home.file("real/.DS_Store")));
}

TEST_F(CommandLineTest, AnUnknownOptionIsRefusedOnStandardErrorAndNothingStarts)
{
    for (const char *folder : {"-x", "DIR"}) {
        std::filesystem::create_directories(m_home.file(folder));
        writeFile(m_home.file(folder) + "/.DS_Store", "Bud1");
    }
    for (const QStringList &arguments : std::vector<QStringList>{
             {"-x"}, {"-style", "DIR"}, {"-platform", "DIR"}, {"-session", "DIR"}, {"DIR", "-x"}}) {
        const TarnwickHome::Finished finished = m_home.run(arguments);
        const std::string option = arguments.filter(QRegularExpression("^-")).front().toStdString();
        // Status 2 is the usage status. Each existing folder named in these calls stays uncleaned.
        EXPECT_EQ(finished.status, 2) << option;
        EXPECT_EQ(finished.errors,
                  "tarnwick: unknown option " + option + "\nTry 'tarnwick --help' for more information.\n");
        EXPECT_EQ(finished.output, "");
    }
    EXPECT_FALSE(instanceStarted());
    EXPECT_TRUE(fileExists(m_home.file("-x/.DS_Store")));
    EXPECT_TRUE(fileExists(m_home.file("DIR/.DS_Store")));
}

TEST_F(CommandLineTest, AFolderWhoseNameBeginsWithADashIsCleanedAfterTheEndOfOptions)
{
    std::filesystem::create_directories(m_home.file("-x"));
    writeFile(m_home.file("-x/.DS_Store"), "Bud1");
    TarnwickProcess instance(m_home);
    // After "--", "-x" is a path, and the instance logs it as the canonical home plus -x.
    ASSERT_TRUE(instance.start({"--", "-x"}));
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(m_home.file("-x/.DS_Store")); }, 60s)) << instance.errors();
    const std::string home = std::filesystem::canonical(m_home.path());
    EXPECT_TRUE(instance.logged("Asked to clean " + home + "/-x\n")) << instance.errors();
    EXPECT_EQ(instance.endWith(SIGTERM), 0);
}

TEST_F(CommandLineTest, WithoutADisplayOneClearLineInsteadOfAnAbort)
{
    m_home.environment().remove("DISPLAY");
    m_home.environment().remove("WAYLAND_DISPLAY");
    // Forces the X11 platform with no display variables set. The program must exit with status 1
    // and one line naming both unset variables.
    m_home.environment().insert("QT_QPA_PLATFORM", "xcb");
    const TarnwickHome::Finished finished = m_home.run({});
    EXPECT_EQ(finished.status, 1);
    EXPECT_EQ(finished.errors, "tarnwick: cannot open a window: no display could be reached (DISPLAY not set, "
                               "WAYLAND_DISPLAY not set). Tarnwick needs a desktop session.\n");
}

TEST_F(CommandLineTest, QuittingATarnwickThatDoesNotRunStartsNothing)
{
    // A quit with nothing running exits 0 and creates neither the socket nor the preferences file.
    const TarnwickHome::Finished finished = m_home.run({"--quit"});
    EXPECT_EQ(finished.status, 0) << finished.errors;
    EXPECT_FALSE(std::filesystem::exists(m_home.socketPath()));
    EXPECT_FALSE(std::filesystem::exists(m_home.preferencesFile()));
}

TEST_F(CommandLineTest, AFreshStartCleansExactlyTheFoldersTheKernelNames)
{
    makeLookAlikes(m_home.path());
    TarnwickProcess instance(m_home);
    // The arguments go in as raw bytes, so the non-UTF-8 name reaches the program unchanged.
    ASSERT_TRUE(instance.startWithArgumentBytes({"W/y\xff", "W/link/../victim"}));
    expectOnlyTheNamedFoldersCleaned(instance);
    EXPECT_EQ(instance.endWith(SIGTERM), 0);
}

TEST_F(CommandLineTest, AStartElsewhereHandsTheRunningTarnwickExactlyTheFoldersTheKernelNames)
{
    makeLookAlikes(m_home.path());
    TarnwickProcess instance(m_home);
    ASSERT_TRUE(instance.start());
    // Relative paths are the handing start's: it runs in W, the instance in the home.
    const TarnwickHome::Finished handOver = m_home.runWithArgumentBytes({"y\xff", "link/../victim"}, m_home.file("W"));
    EXPECT_EQ(handOver.status, 0) << handOver.errors;
    // The instance must clean the same two folders it would have cleaned if it had been started
    // with these paths itself.
    expectOnlyTheNamedFoldersCleaned(instance);
    EXPECT_EQ(instance.endWith(SIGTERM), 0);
}

TEST_F(CommandLineTest, AWhiteListEntryStoredThroughALinkKeepsItsFolderWhateverRoadCleans)
{
    // data/real holds Photos, white-listed by an earlier version as link/Photos (link leading to
    // data/real), and Other.
    const std::string real = m_home.file("data/real");
    const std::string photos = real + "/Photos/.DS_Store";
    const std::string other = real + "/Other/.DS_Store";
    const auto metadata = [&] {
        for (const std::string &file : {photos, other})
            writeFile(file, "Bud1");
    };
    std::filesystem::create_directories(real + "/Photos");
    std::filesystem::create_directories(real + "/Other");
    std::filesystem::create_directory_symlink("data/real", m_home.file("link"));
    // Stores an entry written through the link, and keeps the stored value for the comparison at
    // the end.
    const Value whiteList = m_home.storeWhiteList({m_home.file("link/Photos") + "/*"});

    // Through the link, from a fresh start.
    metadata();
    TarnwickProcess instance(m_home);
    ASSERT_TRUE(instance.start({QString::fromStdString(m_home.file("link"))}));
    // The log names the folder the link resolves to.
    EXPECT_TRUE(runEventLoopUntil([&] { return instance.logged("Completed cleaning real."); }, 60s)) << instance.errors();
    EXPECT_FALSE(fileExists(other));
    EXPECT_TRUE(fileExists(photos)) << "kept through the link";

    // By the real path, handed to the running Tarnwick.
    metadata();
    // The real path, handed to the running instance, must honour the entry that was stored through
    // the link.
    const TarnwickHome::Finished handOver = m_home.run({QString::fromStdString(real)});
    EXPECT_EQ(handOver.status, 0) << handOver.errors;
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(other); }, 60s)) << instance.errors();
    EXPECT_TRUE(fileExists(photos)) << "kept by its real path";

    // The clean by hand keeps data/real clean in the background from then on. Both folders change
    // together, Photos first, until the watcher, which watches from a moment after the clean, has
    // cleaned Other.
    metadata();
    QElapsedTimer sinceChange;
    sinceChange.start();
    // Succeeds once Other's metadata is gone. Every 10 seconds both files are rewritten and the
    // timer restarted, until 90 seconds pass.
    EXPECT_TRUE(runEventLoopUntil(
        [&] {
            if (!fileExists(other))
                return true;
            if (sinceChange.elapsed() > 10000) {
                metadata();
                sinceChange.start();
            }
            return false;
        },
        90s))
        << instance.errors();
    EXPECT_TRUE(fileExists(photos)) << "kept by the background clean";
    EXPECT_EQ(instance.endWith(SIGTERM), 0);
    // The stored white-list entry must be unchanged, still in its link form.
    EXPECT_EQ(PropertyList::readFile(m_home.preferencesFile()).asDictionary()->at("preferences").asDictionary()->at(
                  "whitelistFolders"),
              whiteList)
        << "the stored entry stays as it was";
}
