/*
 * Tests the log window that "Show Log" opens. They check that it shows yesterday's log file and
 * then today's, and that it appends lines logged later, scrolls to them and draws them in the
 * view's text colour. SetUp writes both files into the app caches directory before each test. Each
 * test then opens the window through showLogUserAction and waits on the event loop for the
 * expected text. TearDown closes the window, drops the shared controller and drains the main
 * queue, so that work posted by one test has run before the next one starts.
 */
#include "LogWindowController.h"

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "FileManagerExtensions.h"
#include "LogTextView.h"
#include "Logger.h"
#include "MainThread.h"
#include "TestSupport.h"
#include "Screenshot.h"

namespace
{
// Runs the main queue until everything posted so far, and what that posted in turn, has run.
void drain()
{
    // Each round posts a marker and turns the event loop until the marker has run. Work queued
    // before the marker has then had its turn. Three rounds also cover work that such work posts
    // in turn, up to that depth.
    for (int round = 0; round < 3; ++round) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        MainThread::post([done] { *done = true; });
        ASSERT_TRUE(runEventLoopUntil([&] { return done->load(); }));
    }
}

// Keeps the system log's copy on standard error out of the test output while a burst is logged.
class QuietStandardError
{
public:
    // Keeps a duplicate of standard error so the destructor can put it back, then points
    // descriptor 2 at /dev/null.
    QuietStandardError()
        : m_saved(dup(STDERR_FILENO))
    {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietStandardError()
    {
        // Restores the saved descriptor onto standard error before closing the saved copy.
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }
    // Copying is deleted because two copies would restore and close the same saved descriptor
    // twice.
    QuietStandardError(const QuietStandardError &) = delete;
    QuietStandardError &operator=(const QuietStandardError &) = delete;

private:
    int m_saved;
};

QString text()
{
    return LogWindowController::shared()->logTextView()->toPlainText();
}

// The numbers of the lines "<date> <prefix><number>" in the log window, in order.
std::vector<int> numberedLines(const std::string &prefix)
{
    std::vector<int> numbers;
    // Lines without the prefix are skipped. For "… burst 12" with prefix "burst ", the text after
    // the prefix is "12", and stoi gives 12.
    std::istringstream lines(text().toStdString());
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(prefix);
        if (at != std::string::npos)
            numbers.push_back(std::stoi(line.substr(at + prefix.size())));
    }
    return numbers;
}

class LogWindowControllerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // In the window, yesterday's file comes before today's, whatever order they are written in
        // here.
        const std::string folder = FileManager::appCachesDirectory().path();
        today = folder + "/Today's Log.txt";
        yesterday = folder + "/Yesterday's Log.txt";
        writeFile(yesterday, "yesterday one\nyesterday two\n");
        writeFile(today, "today one\n");
    }

    // Waits until the window shows the text the files held.
    static void waitForText(const QString &expected)
    {
        EXPECT_TRUE(runEventLoopUntil([&] { return text() == expected; })) << text().toStdString();
    }

    void TearDown() override
    {
        // The window may already be gone if the test closed it. Resetting the controller and
        // draining then keep its queued work out of the next test.
        if (LogWindowController::shared())
            LogWindowController::shared()->window()->close();
        LogWindowController::shared().reset();
        drain();
    }

    // "Show Log", waiting until the window shows and listens to the log.
    void showLog()
    {
        LogWindowController::showLogUserAction();
        ASSERT_TRUE(LogWindowController::shared());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(LogWindowController::shared()->window()));
        drain();
    }

    std::string today;
    std::string yesterday;
};

TEST_F(LogWindowControllerTest, OpensWithYesterdaysAndTodaysText)
{
    showLog();
    QWidget *window = LogWindowController::shared()->window();
    EXPECT_EQ(window->objectName(), QLatin1String("LogWindowController"));
    EXPECT_EQ(LogWindowController::shared()->logTextView()->objectName(), QLatin1String("logTextView"));
    waitForText("yesterday one\nyesterday two\ntoday one\n");
    EXPECT_TRUE(window->isActiveWindow());
    // The text can be taken away, as from any text view.
    QTest::keyClick(LogWindowController::shared()->logTextView(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(LogWindowController::shared()->logTextView(), Qt::Key_C, Qt::ControlModifier);
    // The copied text has no trailing newline, unlike the view's plain text.
    EXPECT_EQ(QApplication::clipboard()->text(), QLatin1String("yesterday one\nyesterday two\ntoday one"));
}

TEST_F(LogWindowControllerTest, ANewLineIsAppendedInTheTypingAttributesAndScrolledTo)
{
    std::string many;
    for (int line = 0; line < 300; ++line)
        many += "earlier line " + std::to_string(line) + "\n";
    writeFile(today, many);
    showLog();
    LogTextView *view = LogWindowController::shared()->logTextView();
    // 302 is the 2 lines of yesterday's file plus the 300 written to today's.
    ASSERT_TRUE(runEventLoopUntil([view] { return view->lineCount() == 302; }));
    QScrollBar *scroller = view->verticalScrollBar();
    ASSERT_GT(scroller->maximum(), 0);
    EXPECT_EQ(scroller->value(), scroller->maximum());
    // Scrolling to the top first means that finding the scroller back at its maximum shows the new
    // line was scrolled to.
    scroller->setValue(0);
    // The view's font and text colour are the typing attributes of every line.
    const QColor typing(200, 30, 40);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Text, typing);
    view->setPalette(palette);

    Logger::shared().log("a fresh line");
    ASSERT_TRUE(runEventLoopUntil([] { return text().endsWith(QLatin1String(" a fresh line\n")); }));
    // The earlier text stays in place: a new line is only appended.
    EXPECT_TRUE(text().startsWith(QLatin1String("yesterday one\nyesterday two\nearlier line 0\n")));
    EXPECT_EQ(scroller->value(), scroller->maximum());
    // The new line is the last one on screen, drawn in that colour.
    const QImage shown = view->viewport()->grab().toImage();
    const int lineHeight = view->fontMetrics().lineSpacing();
    // Treats the scroll value as the index of the first visible line. With 303 lines and value
    // 280, the last line starts (302 - 280) = 22 line heights down the viewport.
    const int top = int(view->lineCount() - 1 - std::size_t(scroller->value())) * lineHeight;
    bool inTypingColour = false;
    // Scans only that line's band for any pixel exactly in the typing colour.
    for (int y = top; y < top + lineHeight && y < shown.height(); ++y) {
        for (int x = 0; x < shown.width() && !inTypingColour; ++x)
            inTypingColour = shown.pixelColor(x, y) == typing;
    }
    EXPECT_TRUE(inTypingColour);
    saveScreenshot(LogWindowController::shared()->window(), "log-window");
}

TEST_F(LogWindowControllerTest, ShowLogWhileOpenOnlyBringsItToTheFront)
{
    showLog();
    waitForText("yesterday one\nyesterday two\ntoday one\n");
    const std::shared_ptr<LogWindowController> first = LogWindowController::shared();
    // The file changes while the window is open. A second "Show Log" must not reread it, so the
    // text stays as it was.
    writeFile(today, "today one\nwritten behind the window's back\n");
    LogWindowController::showLogUserAction();
    EXPECT_EQ(LogWindowController::shared(), first);
    // Draining first gives any reread a chance to show before the comparison.
    drain();
    EXPECT_EQ(text(), QLatin1String("yesterday one\nyesterday two\ntoday one\n"));
}

TEST_F(LogWindowControllerTest, ClosingForgetsTheWindowAndReopeningReadsTheFilesAgain)
{
    showLog();
    QPointer<QWidget> closed = LogWindowController::shared()->window();
    std::weak_ptr<LogWindowController> closedController = LogWindowController::shared();
    closed->close();
    // Closing drops the shared controller at once. The weak pointer expiring means no other owner
    // keeps it alive.
    EXPECT_FALSE(LogWindowController::shared());
    EXPECT_TRUE(closedController.expired());
    // The window itself is deleted later, on a turn of the event loop, which nulls the QPointer.
    ASSERT_TRUE(runEventLoopUntil([&closed] { return closed.isNull(); }));
    // A line logged now reaches no window: the closed one has left the listeners.
    Logger::shared().log("while closed");
    drain();

    // Rewriting yesterday's file shows that reopening reads the files again. The line logged while
    // closed still appears, after the files' text.
    writeFile(yesterday, "new yesterday\n");
    showLog();
    ASSERT_TRUE(runEventLoopUntil([] { return text().endsWith(QLatin1String(" while closed\n")); })) << text().toStdString();
    EXPECT_TRUE(text().startsWith(QLatin1String("new yesterday\ntoday one\n")));
}

TEST_F(LogWindowControllerTest, ABurstOfLinesFromAnotherThreadArrivesInOrderOnce)
{
    showLog();
    waitForText("yesterday one\nyesterday two\ntoday one\n");
    constexpr int count = 10000;
    {
        QuietStandardError quiet;
        // The main thread waits in 5 ms slices while lines arrive. The cap of 100000 turns bounds
        // the wait if lines go missing.
        std::thread burst([] {
            for (int line = 0; line < count; ++line)
                Logger::shared().log("burst " + std::to_string(line));
        });
        // The main thread keeps turning while the lines arrive.
        int turns = 0;
        while (numberedLines("burst ").size() < count && turns < 100000) {
            QTest::qWait(5);
            ++turns;
        }
        // Joined whether or not every line arrived, so the checks below run either way.
        burst.join();
    }
    drain();
    const std::vector<int> numbers = numberedLines("burst ");
    ASSERT_EQ(numbers.size(), std::size_t(count));
    // numbers[i] == i for every i rules out lost, duplicated and reordered lines.
    for (int line = 0; line < count; ++line)
        ASSERT_EQ(numbers[std::size_t(line)], line);
    EXPECT_TRUE(text().startsWith(QLatin1String("yesterday one\nyesterday two\ntoday one\n")));
}

TEST_F(LogWindowControllerTest, LinesThatArriveTogetherAreAddedInOneStep)
{
    showLog();
    waitForText("yesterday one\nyesterday two\ntoday one\n");
    LogTextView *view = LogWindowController::shared()->logTextView();
    const std::size_t before = view->lineCount();
    // What the window holds at every turn of the event loop.
    std::set<std::size_t> seen;
    // A zero-interval timer fires on each turn of the loop and records how many lines the view
    // holds then.
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] { seen.insert(view->lineCount()); });
    turns.start(0);
    constexpr int count = 10000;
    {
        QuietStandardError quiet;
        // All lines are logged on the main thread with no loop turn in between, so the window can
        // only take them in afterwards.
        for (int line = 0; line < count; ++line)
            Logger::shared().log("together " + std::to_string(line));
    }
    ASSERT_TRUE(runEventLoopUntil([&] { return view->lineCount() == before + count; }));
    turns.stop();
    // Only the counts before and after are allowed. Any other count left means the lines were
    // added in more than one step.
    seen.erase(before);
    seen.erase(before + count);
    EXPECT_TRUE(seen.empty()) << "the lines came in " << seen.size() + 1 << " steps";
    // The last numbered line is 9999, the final one logged.
    EXPECT_EQ(numberedLines("together ").back(), count - 1);
}

TEST_F(LogWindowControllerTest, ALargeLogIsReadWhileTheMainThreadGoesOn)
{
    // Yesterday's file is not UTF-8: it contributes nothing.
    writeFile(yesterday, "yesterday \xff\n");
    std::string large;
    constexpr int count = 200000;
    for (int line = 0; line < count; ++line)
        large += "Nov 3, 2025, 10:41:07 Deleted ._photo" + std::to_string(line) + ".jpg in Holiday Pictures\n";
    writeFile(today, large);

    LogWindowController::showLogUserAction();
    LogTextView *view = LogWindowController::shared()->logTextView();
    // The window is up before a line of the files was read on the main thread.
    EXPECT_EQ(view->lineCount(), 0u);
    EXPECT_TRUE(LogWindowController::shared()->window()->isVisible());
    Logger::shared().log("logged while the files are read");
    // count + 1 is the 200000 lines of today's file plus the one logged; yesterday's file adds
    // nothing.
    ASSERT_TRUE(runEventLoopUntil([view] { return view->lineCount() == count + 1; }, std::chrono::seconds(60)))
        << view->lineCount();
    const QString shown = text();
    // The file text is shown unchanged and ahead of anything logged while it was being read.
    EXPECT_TRUE(shown.startsWith(QString::fromStdString(large)));
    EXPECT_TRUE(shown.endsWith(QLatin1String(" logged while the files are read\n"))) << "a line logged meanwhile comes last";
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}
}
