/*
 * Runs the single log window: shared() holds the one controller, show() creates it and its window,
 * and windowWillClose() drops it. When the window first loads, readLogFiles() opens the past and
 * present log files and hands them to LogFileReader. At the same time the controller registers
 * with Logger, so new text collects in m_pendingLines. m_readingFiles holds that text back until
 * the reader's done callback, so logged lines follow the file contents. After that,
 * addToLogString() keeps at most one appendPendingLines() posted at a time. Callbacks reach the
 * controller through weak pointers, and the destructor sets the cancel flag the reader thread
 * polls.
 */
#include "LogWindowController.h"

#include <QCloseEvent>

#include <functional>
#include <utility>
#include <vector>

#include "ui_LogWindowController.h"
#include "Error.h"
#include "FileManagerExtensions.h"
#include "LogFileReader.h"
#include "LogTextView.h"
#include "Logger.h"
#include "MainThread.h"

namespace
{
// The log window tells whoever holds its close handler that it is closing.
class LogWindow : public QWidget
{
public:
    std::function<void()> windowWillClose;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (windowWillClose) {
            // The handler runs from a copy, so it stays alive even if the call clears or replaces
            // windowWillClose.
            const std::function<void()> handler = windowWillClose;
            handler();
        }
        event->accept();
    }
};
}

LogWindowController::LogWindowController(PassKey)
    : m_ui(std::make_unique<Ui::LogWindowController>())
{
}

// The cancel flag makes the reader thread stop after its current read and post nothing more.
LogWindowController::~LogWindowController()
{
    *m_readingCancelled = true;
    // The controller may go while its window is still closing.
    if (m_window)
        m_window->deleteLater();
}

std::shared_ptr<LogWindowController> &LogWindowController::shared()
{
    // A function-local static, so it is created on first use and shared by every caller.
    static std::shared_ptr<LogWindowController> controller;
    return controller;
}

void LogWindowController::show()
{
    std::shared_ptr<LogWindowController> &controller = shared();
    if (!controller)
        controller = std::make_shared<LogWindowController>(PassKey{});
    QWidget *window = controller->window();
    window->show();
    window->raise();
    window->activateWindow();
}

void LogWindowController::showLogUserAction()
{
    show();
    // Set after show() has created the window, so the cast target exists; it is a LogWindow
    // because window() always creates one.
    static_cast<LogWindow *>(shared()->window())->windowWillClose = &LogWindowController::windowWillClose;
}

void LogWindowController::windowWillClose()
{
    shared().reset();
}

QWidget *LogWindowController::window()
{
    if (!m_window) {
        auto *window = new LogWindow;
        // Closing the log never ends the application.
        window->setAttribute(Qt::WA_QuitOnClose, false);
        m_ui->setupUi(window);
        m_window = window;
        // Runs after m_window is set, since it shows the window and the reading callbacks check
        // it.
        windowDidLoad();
    }
    return m_window;
}

LogTextView *LogWindowController::logTextView() const
{
    return m_ui->logTextView;
}

void LogWindowController::windowDidLoad()
{
    readLogFiles();
    // shared_from_this() requires the controller to be owned by a shared_ptr, which show() ensures
    // through make_shared.
    Logger::shared().addDelegate(shared_from_this());
    scrollToEnd();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Yesterday's file, then today's, as they are now: opened here, read elsewhere. Without the
// caches folder there is nothing to read, and only the lines logged from now on show.
void LogWindowController::readLogFiles()
{
    std::vector<LogFileReader::OpenedFile> files;
    try {
        const std::string folder = FileManager::appCachesDirectory().path();
        const Logger &logger = Logger::shared();
        // Yesterday's file comes first, so today's lines appear below it. A file that fails to
        // open is skipped.
        for (const std::string &name : {logger.yesterdayLogFileName, logger.currentLogFileName}) {
            if (std::optional<LogFileReader::OpenedFile> file = LogFileReader::open(folder + "/" + name))
                files.push_back(std::move(*file));
        }
    } catch (const Error &) {
        // No reading starts, so m_readingFiles stays false and new lines show as soon as they are
        // logged.
        return;
    }
    // Set before the reader starts, so lines logged from here on wait for done.
    m_readingFiles = true;
    const std::weak_ptr<LogWindowController> weakController = weak_from_this();
    LogFileReader::start(
        std::move(files), m_readingCancelled,
        [weakController](std::vector<LogLines::Block> blocks) {
            const std::shared_ptr<LogWindowController> controller = weakController.lock();
            // After the window has closed, the blocks are dropped.
            if (!controller || !controller->m_window)
                return;
            for (LogLines::Block &block : blocks)
                controller->logTextView()->append(std::move(block));
            controller->scrollToEnd();
        },
        [weakController] {
            if (const std::shared_ptr<LogWindowController> controller = weakController.lock()) {
                controller->m_readingFiles = false;
                controller->appendPendingLines();
            }
        });
}

void LogWindowController::addToLogString(const std::string &s)
{
    m_pendingLines += s;
    // While the files are read, text only accumulates and done flushes it. Otherwise one post
    // covers every line logged until it runs.
    if (m_appendScheduled || m_readingFiles)
        return;
    m_appendScheduled = true;
    MainThread::post([weakController = weak_from_this()] {
        if (const std::shared_ptr<LogWindowController> controller = weakController.lock())
            controller->appendPendingLines();
    });
}

void LogWindowController::appendPendingLines()
{
    // Cleared first so the next logged text schedules a new append, even when this call returns
    // early.
    m_appendScheduled = false;
    if (!m_window || m_pendingLines.empty())
        return;
    // The view's font and text colour are those of every line.
    logTextView()->append(LogLines::Block(std::exchange(m_pendingLines, {})));
    scrollToEnd();
}

void LogWindowController::scrollToEnd()
{
    logTextView()->scrollToEnd();
}
