#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "Value.h"

// The real tarnwick executable as a user runs it, with a home of its own: its preferences, caches
// and instance socket live in temporary folders. Set the display with environment() before start.
class TarnwickHome
{
public:
    TarnwickHome();

    QProcessEnvironment &environment() { return m_environment; }
    // Runs in the child of every start, before the executable, and may use async-signal-safe
    // calls only: to enter a mount namespace, or to give the start another standard error. A
    // false answer ends the child.
    void setChildSetUp(std::function<bool()> setUp) { m_childSetUp = std::move(setUp); }
    const std::string &path() const { return m_home.path(); }
    std::string file(const std::string &name) const { return m_home.file(name); }
    std::string socketPath() const;
    std::string preferencesFile() const;
    // Writes a preferences file whose white list holds the patterns, as the Advanced sheet stores
    // them; the list as written.
    Value storeWhiteList(const std::vector<std::string> &patterns) const;
    std::string todaysLog() const;

    struct Finished
    {
        int status = -1;
        std::string output;
        std::string errors;
    };
    // Another start, run to its end.
    Finished run(const QStringList &arguments);
    // The same with arguments of any bytes (QProcess passes only text), from the working folder
    // given (the home when empty).
    Finished runWithArgumentBytes(const std::vector<std::string> &arguments, const std::string &workingFolder = {});

private:
    friend class TarnwickProcess;

    TemporaryDirectory m_home;
    TemporaryDirectory m_runtime;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
    std::function<bool()> m_childSetUp;
};

// The running instance; killed at the end of the test if still running.
class TarnwickProcess
{
public:
    // The build's executable, or a copy of it elsewhere.
    explicit TarnwickProcess(TarnwickHome &home, std::string executable = TARNWICK_EXECUTABLE);
    ~TarnwickProcess();
    TarnwickProcess(const TarnwickProcess &) = delete;
    TarnwickProcess &operator=(const TarnwickProcess &) = delete;

    // Starts it and waits until its start-up is done (said on its standard error or in its daily
    // log); false (a test failure) when it is not.
    bool start(const QStringList &arguments = {});
    bool startWithArgumentBytes(const std::vector<std::string> &arguments);
    // Starts it without waiting for its start-up, which may stop at an alert.
    bool launch();
    bool logged(const std::string &text) const { return m_errors.find(text) != std::string::npos; }
    const std::string &errors() const { return m_errors; }
    bool hasEnded() const { return m_process.state() == QProcess::NotRunning; }
    // Sends the signal and waits for the end; the exit status, -1 for a crash.
    int endWith(int signalNumber, std::chrono::milliseconds within = std::chrono::seconds(60));
    // Waits for an end brought about otherwise; a test failure when it does not come within the time.
    int waitForEnd(std::chrono::milliseconds within = std::chrono::seconds(60));

private:
    bool launchWithArgumentBytes(const std::vector<std::string> &arguments);

    TarnwickHome &m_home;
    std::string m_executable;
    QProcess m_process;
    std::string m_errors;
};
