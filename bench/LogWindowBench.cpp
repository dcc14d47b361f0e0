// The log window, timed two ways. Prints its figures; asserts nothing.
// 1. "Show Log" on a large log (60 MiB by default, about a million deletion lines as
//    "logDeletions" writes them): the longest the main thread went without turning its event
//    loop until every line showed, and the memory the window took (the peak resident size above
//    what it was before), each against its target: no stall over 100 ms, memory under twice the
//    file's size.
// 2. A burst of lines logged from another thread while the window is open: the time until every
//    line shows, the longest gap between event-loop turns, and the number of steps in which the
//    lines were added.
// Arguments: the log's size in MiB (60), the burst's lines (10000).
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "BenchHome.h"
#include "BenchSupport.h"
#include "FileManagerExtensions.h"
#include "LogTextView.h"
#include "LogWindowController.h"
#include "Logger.h"
#include "MainThread.h"

namespace
{
constexpr double stallTarget = 100.0; // ms
constexpr double memoryTarget = 2.0;  // times the file's size

// Measures the longest time between two turns of the main event loop.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { beat(); });
        m_clock.start();
        m_timer.start(1);
    }

    void beat()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    double longestMilliseconds() const { return double(m_longest) / 1e6; }
    double elapsedMilliseconds() const { return double(m_clock.nsecsElapsed()) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// A log of deletion lines of about the size, written a piece at a time; its line count.
std::size_t writeLargeLog(const std::string &path, std::size_t bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    std::string piece;
    std::size_t written = 0;
    std::size_t lines = 0;
    while (written < bytes) {
        piece.clear();
        while (piece.size() < (1 << 20) && written + piece.size() < bytes) {
            piece += "Nov 3, 2025, 10:41:07\u202fAM Deleted ._IMG_" + std::to_string(lines)
                     + ".jpg in Holiday\n";
            ++lines;
        }
        file << piece;
        written += piece.size();
    }
    return lines;
}

void openLargeLog(std::size_t megabytes)
{
    const std::string folder = FileManager::appCachesDirectory().path();
    const std::string path = folder + "/" + Logger::shared().currentLogFileName;
    const std::size_t lines = writeLargeLog(path, megabytes << 20);
    const double fileMiB = double(megabytes);

    // The peak resident size counts from here.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long residentBefore = BenchSupport::statusKiB("VmRSS:");
    Heartbeat heartbeat;
    double opened = 0;
    MainThread::post([&heartbeat, &opened] {
        LogWindowController::showLogUserAction();
        opened = heartbeat.elapsedMilliseconds();
    });
    runEventLoopUntil([lines] {
        return LogWindowController::shared() && LogWindowController::shared()->logTextView()->lineCount() >= lines;
    });
    const double shown = heartbeat.elapsedMilliseconds();
    const double stall = heartbeat.longestMilliseconds();
    const double peakMiB = double(BenchSupport::statusKiB("VmHWM:") - residentBefore) / 1024.0;

    std::printf("log window: \"Show Log\" on a %.0f MiB log of %zu lines\n", fileMiB, lines);
    std::printf("  window up after %.1f ms, every line shown after %.1f ms\n", opened, shown);
    std::printf("  longest main-thread stall: %.1f ms (target %.0f ms: %.2f of it)\n", stall, stallTarget,
                stall / stallTarget);
    std::printf("  memory taken at its peak: %.1f MiB, %.2f times the file (target under %.0f times: %.2f of it)\n",
                peakMiB, peakMiB / fileMiB, memoryTarget, peakMiB / fileMiB / memoryTarget);
    LogWindowController::shared()->window()->close();
}

void burst(int lines)
{
    LogWindowController::showLogUserAction();
    LogTextView *view = LogWindowController::shared()->logTextView();
    bool registered = false;
    // The window listens once these have come round, and shows the files once they are read.
    MainThread::post([&registered] { MainThread::post([&registered] { registered = true; }); });
    runEventLoopUntil([&registered, view] { return registered && view->lineCount() > 0; });
    const std::size_t before = view->lineCount();

    std::size_t steps = 0;
    std::size_t lastCount = before;
    Heartbeat heartbeat;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (view->lineCount() != lastCount) {
            lastCount = view->lineCount();
            ++steps;
        }
    });
    watcher.start(0);
    std::thread logging([lines] {
        for (int line = 0; line < lines; ++line)
            Logger::shared().log("burst line " + std::to_string(line));
    });
    runEventLoopUntil([&] { return view->lineCount() - before >= std::size_t(lines); });
    logging.join();
    const double shown = heartbeat.elapsedMilliseconds();
    std::printf("log window: %d lines from another thread shown after %.1f ms\n", lines, shown);
    std::printf("  longest main-thread gap between event-loop turns: %.2f ms\n", heartbeat.longestMilliseconds());
    std::printf("  lines added in %zu steps (%.1f lines per step)\n", steps,
                double(lines) / double(std::max<std::size_t>(1, steps)));
    LogWindowController::shared()->window()->close();
}
}

int main(int argc, char **argv)
{
    const BenchHome home;
    if (home.path().empty())
        return 2;
    // Figures go to standard output; the system log's copy of every line would drown them.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
    QApplication app(argc, argv);
    const std::size_t megabytes = argc > 1 ? std::size_t(std::max(1, std::atoi(argv[1]))) : 60;
    const int lines = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    openLargeLog(megabytes);
    burst(lines);
    return 0;
}
