/*
 * Runs the executable as a child process in a home built from temporary folders. TarnwickHome
 * builds its environment: the offscreen Qt platform and XDG folders inside its temporary
 * directories. It also derives the paths the program uses and can write a preferences file.
 * startWithBytes lets QProcess set up the channels, then has the child exec the executable itself
 * with byte-exact argv and envp. run waits for one process to end and returns its status and
 * output. TarnwickProcess keeps a long-running instance, collects its standard error as it
 * arrives, and waits for its start-up message.
 */
#include "TarnwickProcess.h"

#include <QFile>

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PropertyList.h"

using namespace std::chrono_literals;

namespace
{
constexpr auto processTimeout = 60s;

// Each argument becomes bytes in the local file-name encoding, as the executable will see it.
std::vector<std::string> bytesOf(const QStringList &arguments)
{
    std::vector<std::string> bytes;
    for (const QString &argument : arguments)
        bytes.push_back(QFile::encodeName(argument).toStdString());
    return bytes;
}

// Starts the executable in the working folder with arguments of any bytes: QProcess hands its
// arguments over as text, which cannot hold a name that is not UTF-8, so the child runs the
// executable itself once QProcess has set up its channels.
void startWithBytes(QProcess &process, const std::string &executable, const std::vector<std::string> &arguments,
                    const QProcessEnvironment &environment, const std::string &workingFolder,
                    const std::function<bool()> &childSetUp)
{
    std::vector<std::string> argumentStrings{executable};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentStrings;
    for (const QString &variable : environment.toStringList())
        environmentStrings.push_back(QFile::encodeName(variable).toStdString());
    // The pointers point into the strings and stay valid only while those vectors live unchanged,
    // which holds until start returns.
    const auto pointers = [](std::vector<std::string> &strings) {
        std::vector<char *> list;
        for (std::string &string : strings)
            list.push_back(string.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char *> argv = pointers(argumentStrings);
    std::vector<char *> envp = pointers(environmentStrings);
    // Capturing by reference works because QProcess::start forks during the call; the lambda runs
    // in the child after fork and before the exec.
    process.setChildProcessModifier([&argv, &envp, &workingFolder, &childSetUp] {
        if (childSetUp && !childSetUp())
            ::_exit(125);
        if (::chdir(workingFolder.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    });
    // The empty argument list is never used, since the modifier's execve replaces the child before
    // QProcess would exec.
    process.start(QString::fromStdString(executable), {});
    // Cleared so that a later start of the same QProcess cannot call a lambda holding references
    // to these locals.
    process.setChildProcessModifier({});
}
}

TarnwickHome::TarnwickHome()
{
    ::chmod(m_runtime.path().c_str(), 0700);
    m_environment.insert("QT_QPA_PLATFORM", "offscreen");
    m_environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(m_runtime.path()));
    m_environment.insert("XDG_CONFIG_HOME", QString::fromStdString(m_home.file("config")));
    m_environment.insert("XDG_CACHE_HOME", QString::fromStdString(m_home.file("cache")));
    m_environment.insert("XDG_DATA_HOME", QString::fromStdString(m_home.file("data")));
}

std::string TarnwickHome::socketPath() const
{
    // The socket name carries the user id, e.g. "tarnwick-1000" for uid 1000.
    return m_runtime.file("tarnwick-" + std::to_string(getuid()));
}

std::string TarnwickHome::preferencesFile() const
{
    return m_home.file("config/tarnwick/org.tarnwick.Tarnwick.plist");
}

Value TarnwickHome::storeWhiteList(const std::vector<std::string> &patterns) const
{
    Array entries;
    for (const std::string &pattern : patterns)
        entries.emplace_back(Dictionary{{"path", Value(pattern)}});
    Value whiteList(std::move(entries));
    std::filesystem::create_directories(std::filesystem::path(preferencesFile()).parent_path());
    writeFile(preferencesFile(),
              PropertyList::toXML(Value(Dictionary{{"preferences", Value(Dictionary{{"whitelistFolders", whiteList}})}})));
    return whiteList;
}

std::string TarnwickHome::todaysLog() const
{
    const std::string path = m_home.file("cache/org.tarnwick.Tarnwick/Today's Log.txt");
    // A missing log reads as empty, so callers can compare sizes before the program has written
    // anything.
    return fileExists(path) ? readFile(path) : std::string();
}

TarnwickHome::Finished TarnwickHome::run(const QStringList &arguments)
{
    return runWithArgumentBytes(bytesOf(arguments));
}

TarnwickHome::Finished TarnwickHome::runWithArgumentBytes(const std::vector<std::string> &arguments,
                                                          const std::string &workingFolder)
{
    QProcess process;
    startWithBytes(process, TARNWICK_EXECUTABLE, arguments, m_environment,
                   workingFolder.empty() ? m_home.path() : workingFolder, m_childSetUp);
    // On a timeout, the failure is recorded and whatever output has arrived is still read.
    EXPECT_TRUE(process.waitForFinished(60000));
    Finished finished;
    // -1 stands for a crash, where the exit code has no meaning.
    finished.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    finished.output = process.readAllStandardOutput().toStdString();
    finished.errors = process.readAllStandardError().toStdString();
    return finished;
}

TarnwickProcess::TarnwickProcess(TarnwickHome &home, std::string executable)
    : m_home(home), m_executable(std::move(executable))
{
    // Standard error is gathered as it comes, so logged can search everything written so far.
    QObject::connect(&m_process, &QProcess::readyReadStandardError,
                     [this] { m_errors += m_process.readAllStandardError().toStdString(); });
}

TarnwickProcess::~TarnwickProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
}

bool TarnwickProcess::start(const QStringList &arguments)
{
    return startWithArgumentBytes(bytesOf(arguments));
}

bool TarnwickProcess::startWithArgumentBytes(const std::vector<std::string> &arguments)
{
    // Only log text after this size counts: with 1200 bytes already logged, the search starts at
    // offset 1200, so an earlier start's message in the same home is ignored.
    const std::size_t logBefore = m_home.todaysLog().size();
    if (!launchWithArgumentBytes(arguments))
        return false;
    const auto finishedStarting = [this, logBefore] {
        return logged("finished starting.")
               || m_home.todaysLog().find("finished starting.", logBefore) != std::string::npos;
    };
    // Waits for the start-up message or the process's end. A process that has ended counts as not
    // started, even if it logged the message.
    const bool started = runEventLoopUntil([&] { return finishedStarting() || hasEnded(); }, processTimeout)
                         && !hasEnded();
    EXPECT_TRUE(started) << m_errors;
    return started;
}

bool TarnwickProcess::launch()
{
    return launchWithArgumentBytes({});
}

bool TarnwickProcess::launchWithArgumentBytes(const std::vector<std::string> &arguments)
{
    // Cleared so that logged sees only this launch's output.
    m_errors.clear();
    startWithBytes(m_process, m_executable, arguments, m_home.environment(), m_home.file(""), m_home.m_childSetUp);
    const bool started = m_process.waitForStarted(30000);
    EXPECT_TRUE(started) << m_executable;
    return started;
}

int TarnwickProcess::endWith(int signalNumber, std::chrono::milliseconds within)
{
    ::kill(static_cast<pid_t>(m_process.processId()), signalNumber);
    return waitForEnd(within);
}

int TarnwickProcess::waitForEnd(std::chrono::milliseconds within)
{
    EXPECT_TRUE(runEventLoopUntil([this] { return hasEnded(); }, within)) << m_errors;
    // -1 for a crash, as in run.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}
