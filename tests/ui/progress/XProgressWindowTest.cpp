/*
 * Tests the cleaning progress window and its list of deleted lines, mostly against a fake clock, a
 * fake engine and a recording alert presenter, and in places against the real engine. Calls made
 * from a run thread only reach the controls once the main queue runs, so nearly every check
 * follows `drain()`. Label refreshes are throttled to the clock, and list lines arrive one by one,
 * then in batches of eleven. Finished windows sit in a pool where the next clean can take them
 * over, while busy ones are only found by their root. The archive and failing-folder tests swap in
 * a factory that keeps the window it made, so the test can inspect it after the engine's run ends.
 */
#include "XProgressWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "../engine/FailingListings.h"
#include "Alert.h"
#include "DeletionsLog.h"
#include "Logger.h"
#include "MainThread.h"
#include "MonotonicClock.h"
#include "PreferencesSupport.h"
#include "ProgressWindowFactory.h"
#include "Screenshot.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "XEngine.h"

namespace
{
class FakeEngine : public XEngineParent
{
public:
    void progressWindowClosed() override { ++closedCount; }
    std::atomic<int> closedCount = 0;
};

// Replaces the alert UI: each presented alert's message text is appended in order, so tests
// compare the list of alerts instead of seeing dialogs.
class RecordingPresenter : public AlertPresenter
{
public:
    std::size_t present(Alert &alert) override
    {
        messages.push_back(alert.messageText());
        return 0;
    }
    std::vector<std::string> messages;
};

// Current time of the fake monotonic clock in nanoseconds; atomic because the clock callback may
// be read on run threads while the test thread advances it.
std::atomic<std::int64_t> g_nowNanoseconds = 0;

// Runs the main queue until everything posted so far, and what that posted in turn, has run.
void drain()
{
    // Each round posts a marker and spins the event loop until it runs, which means everything
    // posted before it has run too; three rounds also cover work that posts follow-up work two
    // levels deep. An `ASSERT` failure here returns from `drain` only, not from the test.
    for (int round = 0; round < 3; ++round) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        MainThread::post([done] { *done = true; });
        ASSERT_TRUE(runEventLoopUntil([&] { return done->load(); }));
    }
}

// Looks a control up by its object name anywhere under the window, recording a test failure that
// names it when absent.
template <typename T>
T *outlet(const std::shared_ptr<XProgressWindow> &window, const char *name)
{
    T *found = window->window()->findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QString text(const std::shared_ptr<XProgressWindow> &window, const char *name)
{
    return outlet<QLabel>(window, name)->text();
}

DeletionsLog *deletions(const std::shared_ptr<XProgressWindow> &window)
{
    return outlet<DeletionsLog>(window, "manualCleanDeletions");
}

// Every line the window's list has received, shown or not.
std::vector<std::string> listedLines(const std::shared_ptr<XProgressWindow> &window)
{
    // Uses `lineCount`, not `rowCount`, so lines still waiting to be shown as rows are included,
    // in the order received.
    std::vector<std::string> listed;
    for (std::size_t index = 0; index < deletions(window)->lineCount(); ++index)
        listed.emplace_back(deletions(window)->line(index));
    return listed;
}

// How often the text occurs in the contents.
std::size_t countOf(const std::string &contents, const std::string &text)
{
    // Counts non-overlapping matches because each search resumes after the previous match: "aaaa"
    // holds "aa" twice, not three times.
    std::size_t count = 0;
    for (std::size_t at = contents.find(text); at != std::string::npos; at = contents.find(text, at + text.size()))
        ++count;
    return count;
}

// The lines the window's list has received (they show within a quarter of a second).
int rows(const std::shared_ptr<XProgressWindow> &window)
{
    // Counts received lines rather than visible rows, so a test can check delivery without waiting
    // for the list's delayed display.
    return int(deletions(window)->lineCount());
}

class XProgressWindowTest : public testing::Test
{
protected:
    // Fixture state is reset per test so clock, locale, presenter and preferences never leak
    // between tests.
    void SetUp() override
    {
        // Starts the fake clock at one hour, so the first refresh check sees the creation time as
        // recent and tests move time only through `advanceClock`.
        g_nowNanoseconds = std::chrono::nanoseconds(std::chrono::hours(1)).count();
        MonotonicClock::setNowForTesting(
            [] { return MonotonicClock::TimePoint(std::chrono::nanoseconds(g_nowNanoseconds.load())); });
        // US English grouping makes the counters read "1,234" as the tests expect, whatever the
        // machine's locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Alert::setPresenter(presenter);
        // Every test cleans its own temporary home folder, so roots never collide with another
        // test's pool entries.
        root = URL::fileURLWithPath(home.path());
    }

    void TearDown() override
    {
        // Closes every visible progress window, so none stays open and busy into the next test;
        // `drain` then lets the close handling posted to the main queue finish.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("Progress") && widget->isVisible())
                widget->close();
        }
        drain();
        // Undoes tests that turn deletion logging on, and restores the presenter, locale and real
        // clock in reverse order of `SetUp`.
        PreferencesSupport::standardUserDefaults().removeObjectForKey("logDeletions");
        Alert::setPresenter(nullptr);
        QLocale::setDefault(QLocale::c());
        MonotonicClock::setNowForTesting({});
    }

    // Only moves the fake clock; nothing is posted, so a refresh shows only at the next call that
    // checks the interval.
    static void advanceClock(std::chrono::milliseconds step)
    {
        g_nowNanoseconds += std::chrono::nanoseconds(step).count();
    }

    TemporaryDirectory home;
    URL root;
    // Held as a `shared_ptr` so tests can inspect its use count and reset it to simulate an engine
    // that has gone away.
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
};

TEST_F(XProgressWindowTest, NewWindowShowsItsRootLabelsAndDocumentIcon)
{
    // A freshly made window is visible, titled after the root's last path component, and reports
    // busy before any progress call.
    const auto window = XProgressWindow::makeWithParent(engine, root);
    ASSERT_TRUE(window);
    drain();
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_EQ(window->window()->objectName(), QLatin1String("Progress"));
    EXPECT_EQ(window->window()->windowTitle().toStdString(), "Cleaning " + root.lastPathComponent());
    EXPECT_FALSE(window->window()->windowIcon().isNull());
    EXPECT_EQ(text(window, "secondLineLeftText"), QLatin1String("Metadata Items Deleted:"));
    EXPECT_EQ(text(window, "secondLineRightText"), QLatin1String("0"));
    EXPECT_TRUE(outlet<QProgressBar>(window, "progressSpinner")->isHidden());
    EXPECT_TRUE(window->isBusy());
    EXPECT_FALSE(window->deallocAfterCleaningFinished());
    // The window holds its engine weakly.
    EXPECT_EQ(engine.use_count(), 1);
}

TEST_F(XProgressWindowTest, CallsFromTheRunThreadReachTheControlsOnlyThroughTheMainQueue)
{
    const auto window = XProgressWindow::makeWithParent(engine, root);
    drain();
    // All progress calls run on a second thread, as the engine's run would, to show none of them
    // touches a widget directly.
    std::thread run([&] {
        window->progressFeedback("Starting...", true);
        window->setIndeterminate(false);
        window->setProgressIndicatorMaxValue(5000);
        for (int i = 0; i < 1234; ++i)
            window->incrementNumberOfItemsDeleted();
        // The examined count doubles as the bar's value, so with a maximum of 5000 the bar ends at
        // 2345.
        window->setNumberOfItemsExamined(2345);
        window->ioIsSlow(true);
        window->deletionMessageForContent("__MACOSX/a.txt", URL::fileURLWithPath(home.file("A.zip")), std::nullopt);
        window->showError("The archive is damaged.");
        window->flush();
        window->progressFeedback("Cleaning completed.", true);
    });
    run.join();
    // Checked right after the thread ends and before the main queue runs: labels and list must
    // still hold their initial values.
    EXPECT_EQ(text(window, "secondLineRightText"), QLatin1String("0")) << "changed off the main queue";
    EXPECT_EQ(rows(window), 0);

    drain();
    EXPECT_EQ(text(window, "mainText"), QLatin1String("Cleaning completed."));
    EXPECT_EQ(text(window, "secondLineRightText"), QLatin1String("1,234"));
    EXPECT_EQ(text(window, "itemsExaminedText"), QLatin1String("2,345"));
    EXPECT_EQ(outlet<QProgressBar>(window, "progressBar")->maximum(), 5000);
    EXPECT_EQ(outlet<QProgressBar>(window, "progressBar")->value(), 2345);
    EXPECT_TRUE(outlet<QProgressBar>(window, "progressSpinner")->isVisible());
    EXPECT_EQ(presenter->messages, std::vector<std::string>{"The archive is damaged."});
    ASSERT_EQ(rows(window), 1);
    EXPECT_EQ(deletions(window)->line(0), "Deleted __MACOSX/a.txt in A.zip");
    // `flush` posted its lines for display at once, so the row exists without waiting out the
    // quarter-second display delay.
    EXPECT_EQ(deletions(window)->rowCount(), 1) << "a flush shows the lines at once";

    // `finishedCleaning` from the run thread only clears busy when the main queue runs, hence busy
    // before `drain` and idle after it, with the spinner hidden and the bar back at zero.
    std::thread finish([&] {
        window->ioIsSlow(false);
        window->finishedCleaning();
    });
    finish.join();
    EXPECT_TRUE(window->isBusy());
    drain();
    EXPECT_FALSE(window->isBusy());
    EXPECT_TRUE(outlet<QProgressBar>(window, "progressSpinner")->isHidden());
    EXPECT_EQ(outlet<QProgressBar>(window, "progressBar")->value(), 0);
}

// Trace: three increments at the start stay hidden; at +100 ms the fourth is still hidden because
// the interval must be exceeded; at +101 ms the fifth shows "5"; the sixth stays hidden because
// that refresh restarted the interval, until a forced `progressFeedback` shows "6".
TEST_F(XProgressWindowTest, DisplayRefreshesAtMostOncePerTenthOfASecondUnlessFlushed)
{
    const auto window = XProgressWindow::makeWithParent(engine, root);
    drain();
    for (int i = 0; i < 3; ++i)
        window->incrementNumberOfItemsDeleted();
    drain();
    EXPECT_EQ(text(window, "secondLineRightText"), QLatin1String("0"));

    advanceClock(std::chrono::milliseconds(100));
    window->incrementNumberOfItemsDeleted();
    drain();
    EXPECT_EQ(text(window, "secondLineRightText"), QLatin1String("0")) << "exactly 0.1 s is not yet due";

    advanceClock(std::chrono::milliseconds(1));
    window->incrementNumberOfItemsDeleted();
    drain();
    EXPECT_EQ(text(window, "secondLineRightText"), QLatin1String("5"));
    window->incrementNumberOfItemsDeleted();
    drain();
    EXPECT_EQ(text(window, "secondLineRightText"), QLatin1String("5")) << "the refresh consumed the interval";

    window->progressFeedback("Now", true);
    drain();
    EXPECT_EQ(text(window, "secondLineRightText"), QLatin1String("6"));
    EXPECT_EQ(text(window, "mainText"), QLatin1String("Now"));

    // After 150 ms `isTimeForUpdate` answers true once and false right after, since a true answer
    // itself restarts the interval.
    advanceClock(std::chrono::milliseconds(150));
    EXPECT_TRUE(window->isTimeForUpdate());
    EXPECT_FALSE(window->isTimeForUpdate());
}

TEST_F(XProgressWindowTest, FolderProgressWordsThePathBelowTheRoot)
{
    const auto window = XProgressWindow::makeWithParent(engine, root);
    window->progressFeedback("Starting...", true);
    // Each step moves the clock 200 ms, past the 100 ms throttle, so every folder call is allowed
    // to update the main text.
    const auto showFolder = [&](const std::string &path) {
        advanceClock(std::chrono::milliseconds(200));
        window->displayCleaningProgressForFolder(URL::fileURLWithPath(path));
        drain();
        return text(window, "mainText").toStdString();
    };
    // The root itself leaves the previous text in place, a folder below it is named by its path
    // relative to the root in curly quotes, and a folder outside the root by its full path.
    EXPECT_EQ(showFolder(root.path()), "Starting...");
    EXPECT_FALSE(outlet<QLabel>(window, "progressIcon")->pixmap().isNull());
    EXPECT_EQ(showFolder(root.path() + "/Photos/2024"), "Cleaning \u201CPhotos/2024\u201D...");
    EXPECT_EQ(showFolder("/elsewhere/x"), "Cleaning \u201C/elsewhere/x\u201D...");
}

TEST_F(XProgressWindowTest, LinesReachTheListOneByOneThenInBatchesOfEleven)
{
    const auto window = XProgressWindow::makeWithParent(engine, root);
    std::thread run([&] {
        window->logMsg("");
        for (int line = 2; line <= 99; ++line)
            window->logMsg("line " + std::to_string(line));
    });
    run.join();
    drain();
    EXPECT_EQ(rows(window), 98) << "the empty line is counted but makes no row";

    for (int line = 100; line <= 109; ++line)
        window->logMsg("line " + std::to_string(line));
    drain();
    EXPECT_EQ(rows(window), 98);
    window->logMsg("line 110");
    window->logMsg("line 111");
    drain();
    EXPECT_EQ(rows(window), 109);

    window->flush();
    drain();
    DeletionsLog *list = deletions(window);
    ASSERT_EQ(list->lineCount(), 110u);
    EXPECT_EQ(list->line(0), "line 2");
    EXPECT_EQ(list->line(109), "line 111");
    ASSERT_EQ(list->rowCount(), 110);
    // The model serves a line's text through `data`, so the last row reads back as the last line
    // received.
    EXPECT_EQ(list->data(list->index(109, 0)).toString(), QLatin1String("line 111"));
}

TEST_F(XProgressWindowTest, TheListShowsItsNewLinesAQuarterOfASecondAtATimeNotLineByLine)
{
    // Counts model row insertions to show that the view receives the delivered lines in few steps.
    const auto window = XProgressWindow::makeWithParent(engine, root);
    DeletionsLog *list = deletions(window);
    int insertions = 0;
    QObject::connect(list, &QAbstractItemModel::rowsInserted, [&insertions] { ++insertions; });
    std::thread run([&] {
        // 500 lines: 99 one by one, then 36 full batches of eleven (396 lines) make 495, leaving
        // five waiting for an incomplete batch.
        for (int line = 1; line <= 500; ++line)
            window->logMsg("Deleted ._photo" + std::to_string(line) + ".jpg in Holiday");
    });
    run.join();
    drain();
    EXPECT_EQ(list->lineCount(), 495u) << "five lines wait for a batch of eleven";
    // Rows lag behind delivered lines until the list's periodic display catches up, so the test
    // waits on the event loop here.
    ASSERT_TRUE(runEventLoopUntil([list] { return list->rowCount() == 495; }));
    EXPECT_LT(insertions, 5) << "shown in a step or two, not line by line";
    EXPECT_EQ(list->data(list->index(0, 0)).toString(), QLatin1String("Deleted ._photo1.jpg in Holiday"));
    // The display role is exposed to views under the role name "path".
    EXPECT_EQ(list->roleNames().value(Qt::DisplayRole), QByteArray("path"));

    // A new clean taking the window over empties it, lines still waiting included.
    window->logMsg("Deleted .DS_Store in Holiday");
    window->flush();
    drain();
    window->finishedCleaning();
    drain();
    EXPECT_EQ(list->rowCount(), 501) << "the five waiting lines and the last one";
    // A line handed straight to the list waits as pending; taking the window over for a new clean
    // must drop it along with the shown rows.
    list->logMsg({"waiting"});
    EXPECT_EQ(list->rowCount(), 501) << "a line handed over is not shown at once";
    // A finished window is reused for a new clean of the same root, so `next` is the same object
    // with an emptied list.
    const auto next = XProgressWindow::makeWithParent(std::make_shared<FakeEngine>(), root);
    ASSERT_EQ(next, window);
    EXPECT_EQ(list->lineCount(), 0u);
    EXPECT_EQ(list->rowCount(), 0);
    // Waits longer than the display period to prove the dropped pending line never resurfaces.
    runEventLoopFor(std::chrono::milliseconds(400));
    EXPECT_EQ(list->rowCount(), 0);
}

TEST_F(XProgressWindowTest, WithLogDeletionsOnEveryLineAlsoGoesToTheLog)
{
    // The sink may be called from another thread, so the recorded lines are guarded by a mutex.
    std::mutex mutex;
    std::vector<std::string> logged;
    const int sink = SystemLog::addSink([&](const std::string &message) {
        std::lock_guard lock(mutex);
        logged.push_back(message);
    });
    const auto window = XProgressWindow::makeWithParent(engine, root);
    // The preference is read per line: "before" is not logged, while every line after the switch
    // is logged, the empty one included.
    PreferencesSupport::standardUserDefaults().setObject(Value(false), "logDeletions");
    window->logMsg("before");
    PreferencesSupport::standardUserDefaults().setObject(Value(true), "logDeletions");
    window->logMsg("Deleted x on Stick");
    window->logMsg("");
    SystemLog::removeSink(sink);
    std::lock_guard lock(mutex);
    EXPECT_EQ(logged, (std::vector<std::string>{"Deleted x on Stick", ""}));
}

TEST_F(XProgressWindowTest, CancelButtonStopsTheRunButKeepsTheWindow)
{
    const auto window = XProgressWindow::makeWithParent(engine, root);
    drain();
    EXPECT_FALSE(window->userHasCanceled());
    // A real mouse click on the button sets the cancel flag, which the run thread then reads.
    QTest::mouseClick(outlet<QPushButton>(window, "progressButton"), Qt::LeftButton);
    bool seenByRun = false;
    std::thread run([&] { seenByRun = window->userHasCanceled(); });
    run.join();
    EXPECT_TRUE(seenByRun);
    // Cancelling only flags the run; the window stays visible and the engine is not told the
    // window closed.
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_EQ(engine->closedCount, 0);
}

TEST_F(XProgressWindowTest, ClosingDuringACleanCancelsItAndReleasesTheEngine)
{
    auto window = XProgressWindow::makeWithParent(engine, root);
    drain();
    // Closing the window while busy cancels the run, notifies the engine once, and removes the
    // root from the lookup of cleaning windows.
    window->window()->close();
    EXPECT_TRUE(window->userHasCanceled());
    EXPECT_EQ(engine->closedCount, 1);
    EXPECT_EQ(XProgressWindow::isAlreadyCleaning(root), nullptr);

    // The run goes on talking to its closed window until it ends.
    std::thread run([&] {
        window->logMsg("late line");
        window->progressFeedback("Cleaning stopped.", true);
        window->finishedCleaning();
        window->closeProgressWindow();
    });
    run.join();
    drain();
    EXPECT_EQ(text(window, "mainText"), QLatin1String("Cleaning stopped."));
    EXPECT_EQ(engine->closedCount, 1) << "a second close tells the engine nothing new";

    // `QPointer` nulls itself when the widget is destroyed, showing that releasing the last
    // reference also destroys the widget.
    const QPointer<QWidget> widget = window->window();
    window.reset();
    drain();
    EXPECT_TRUE(widget.isNull()) << "the last reference takes the window with it";
}

TEST_F(XProgressWindowTest, ClosingAfterTheEngineIsGoneIsSilent)
{
    const auto window = XProgressWindow::makeWithParent(engine, root);
    // With the engine released, closing the window has no engine left to notify and simply hides
    // the window.
    engine.reset();
    window->closeProgressWindow();
    drain();
    EXPECT_FALSE(window->window()->isVisible());
}

TEST_F(XProgressWindowTest, NextCleanTakesOverAFinishedOpenWindowAndStartsAfresh)
{
    // The first clean leaves counts, a listed line and the cancel flag set, all of which a
    // takeover must reset.
    const auto first = XProgressWindow::makeWithParent(engine, root);
    for (int i = 0; i < 5; ++i)
        first->incrementNumberOfItemsDeleted();
    first->setNumberOfItemsExamined(40);
    first->logMsg("old line");
    first->cancelButton();
    first->progressFeedback("Cleaning completed.", true);
    first->finishedCleaning();
    drain();
    ASSERT_EQ(rows(first), 1);

    TemporaryDirectory other;
    const URL otherRoot = URL::fileURLWithPath(other.path());
    const auto nextEngine = std::make_shared<FakeEngine>();
    // A finished window is handed to the next clean even for another root; it is reset and
    // registered under the new root, and the old engine is notified once.
    const auto second = XProgressWindow::makeWithParent(nextEngine, otherRoot);
    EXPECT_EQ(second, first);
    EXPECT_EQ(rows(second), 0);
    EXPECT_EQ(second->numberOfItemsDeleted(), 0);
    EXPECT_EQ(second->itemsExamined(), 0);
    EXPECT_FALSE(second->userHasCanceled());
    EXPECT_TRUE(second->isBusy());
    EXPECT_EQ(engine->closedCount, 1) << "the finished clean's engine is let go";
    EXPECT_EQ(XProgressWindow::isAlreadyCleaning(otherRoot), second);
    EXPECT_EQ(XProgressWindow::isAlreadyCleaning(root), nullptr);

    // Title and text refresh on the main queue: the title changes after `drain`, while the main
    // text keeps its old value until the new run reports progress.
    drain();
    EXPECT_EQ(second->window()->windowTitle().toStdString(), "Cleaning " + otherRoot.lastPathComponent());
    EXPECT_EQ(text(second, "mainText"), QLatin1String("Cleaning completed.")) << "until the new clean refreshes";
    second->progressFeedback("Starting...", true);
    drain();
    EXPECT_EQ(text(second, "secondLineRightText"), QLatin1String("0"));
}

TEST_F(XProgressWindowTest, ABusyWindowIsFoundForItsRootAndNeverHandedToAnotherClean)
{
    const auto busy = XProgressWindow::makeWithParent(engine, root);
    // A trailing slash names the same root, but a folder inside it does not.
    EXPECT_EQ(XProgressWindow::isAlreadyCleaning(URL::fileURLWithPath(root.path() + "/")), busy)
        << "a final slash names the same root";
    EXPECT_EQ(XProgressWindow::isAlreadyCleaning(URL::fileURLWithPath(root.path() + "/sub")), nullptr);

    // A busy window is never reused, so a second clean of the same root gets a new window, and
    // lookup returns the first busy window in pool order until that one finishes.
    const auto second = XProgressWindow::makeWithParent(std::make_shared<FakeEngine>(), root);
    EXPECT_NE(second, busy);
    EXPECT_EQ(XProgressWindow::isAlreadyCleaning(root), busy) << "the first busy window in pool order";

    busy->finishedCleaning();
    drain();
    EXPECT_EQ(XProgressWindow::isAlreadyCleaning(root), second);
}

TEST_F(XProgressWindowTest, TheEngineReachesThePoolThroughTheFactory)
{
    // The factory finds a window only while one is cleaning the root; bringing it to the front
    // also shows it again after it was hidden.
    ProgressWindowFactory factory;
    EXPECT_FALSE(factory.bringWindowCleaningRootToFront(root));
    const std::shared_ptr<XProgressProtocol> progress = factory.makeWithParent(engine, root);
    EXPECT_EQ(progress, std::static_pointer_cast<XProgressProtocol>(XProgressWindow::isAlreadyCleaning(root)));
    XProgressWindow::isAlreadyCleaning(root)->window()->hide();
    EXPECT_TRUE(factory.bringWindowCleaningRootToFront(root));
    EXPECT_TRUE(XProgressWindow::isAlreadyCleaning(root)->window()->isVisible());
}

// Runs a shell command and returns its output split on newlines, with newlines removed; if the
// pipe cannot be opened the result is empty.
std::vector<std::string> commandLines(const std::string &command)
{
    std::string output;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t count;
        while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, count);
        pclose(pipe);
    }
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The windows' factory, keeping the window it made.
class KeptWindows : public ProgressWindowFactory
{
public:
    // Passes creation on to the base factory and keeps the result as a window; `made` is null when
    // the display made is not an `XProgressWindow`.
    std::shared_ptr<XProgressProtocol> makeWithParent(const std::shared_ptr<XEngineParent> &parent,
                                                      const URL &root) override
    {
        const std::shared_ptr<XProgressProtocol> display = ProgressWindowFactory::makeWithParent(parent, root);
        made = std::dynamic_pointer_cast<XProgressWindow>(display);
        return display;
    }
    std::shared_ptr<XProgressWindow> made;
};

// An archive entry is metadata when any part of its path begins so.
bool isMetadataEntry(const std::string &name)
{
    // Checks each slash-separated component: "Project/Folder 0/._file0.txt" and
    // "__MACOSX/Project/Folder 0" are metadata, while "Project/Folder 0/file0.txt" is not.
    std::istringstream parts(name);
    for (std::string part; std::getline(parts, part, '/');) {
        if (part.starts_with("._") || part.starts_with("__MACOSX") || part.starts_with(".DS_Store"))
            return true;
    }
    return false;
}

TEST_F(XProgressWindowTest, AnArchiveCleanListsLogsAndCountsEveryRemovedEntryInTheArchivesOrder)
{
    // Enough entries to pass the list's first hundred lines and several batches after them.
    const std::string source = home.file("src");
    // Per folder: one `.DS_Store`, thirteen `._` companions (even file numbers 0–24) and nine
    // `__MACOSX` companions (multiples of 3), i.e. 23 metadata files, plus the `__MACOSX` folder
    // entries. Folder 3 gets a non-ASCII name.
    for (int folder = 0; folder < 10; ++folder) {
        const std::string dir = source + "/Project/Folder " + std::to_string(folder) + (folder == 3 ? " \u00e9t\u00e9" : "");
        const std::string companions = source + "/__MACOSX/Project/Folder " + std::to_string(folder);
        std::filesystem::create_directories(dir);
        std::filesystem::create_directories(companions);
        writeFile(dir + "/.DS_Store", "Bud1");
        for (int file = 0; file < 25; ++file) {
            const std::string name = "file" + std::to_string(file) + ".txt";
            writeFile(dir + "/" + name, "text " + name);
            if (file % 2 == 0)
                writeFile(dir + "/._" + name, "companion");
            if (file % 3 == 0)
                writeFile(companions + "/._" + name, "companion");
        }
    }
    const std::string archive = home.file("Export.zip");
    // The shell zips the tree, and `unzip -Z1` lists the entry names in archive order, split here
    // into the entries a clean must remove and the ones it must keep.
    ASSERT_EQ(std::system(("cd '" + source + "' && zip -q -r '" + archive + "' Project __MACOSX").c_str()), 0);
    std::vector<std::string> removed, kept;
    for (const std::string &entry : commandLines("unzip -Z1 '" + archive + "'"))
        (isMetadataEntry(entry) ? removed : kept).push_back(entry);
    ASSERT_GT(removed.size(), 200u);

    const URL url = URL::fileURLWithPath(archive);
    // The expected list is an opening line, one "Deleted … in …" line per removed entry in archive
    // order, and a closing line.
    std::vector<std::string> expected{"Cleaning Archive Export.zip..."};
    for (const std::string &entry : removed)
        expected.push_back("Deleted " + entry + " in " + url.displayName());
    expected.push_back("Cleaned Archive Export.zip.");

    PreferencesSupport::standardUserDefaults().setObject(Value(true), "logDeletions");
    // A marker containing the unique home path, so the log search below finds where this test's
    // lines begin even in a shared daily log.
    const std::string logBegins = "The archive test begins " + home.path();
    Logger::shared().log(logBegins);
    std::mutex mutex;
    std::vector<std::string> systemLog;
    const int sink = SystemLog::addSink([&](const std::string &message) {
        std::lock_guard lock(mutex);
        // Only deletion and archive lines are kept, so unrelated system log traffic cannot break
        // the comparison.
        if (message.starts_with("Deleted ") || message.find(" Archive ") != std::string::npos)
            systemLog.push_back(message);
    });
    // The engine makes its display through the current factory; swapping in `KeptWindows` lets the
    // test reach the window, and the former factory is restored once the run has ended.
    const std::shared_ptr<ProgressDisplayFactory> formerFactory = ProgressDisplayFactory::current();
    const auto windows = std::make_shared<KeptWindows>();
    ProgressDisplayFactory::setCurrent(windows);
    XEngine::make(false, true, false, false, false)->cleanWithProgressUI({url});
    // The run ends when the window it made is no longer busy.
    EXPECT_TRUE(runEventLoopUntil([&] { return windows->made && !windows->made->isBusy(); }));
    ProgressDisplayFactory::setCurrent(formerFactory);
    const std::shared_ptr<XProgressWindow> window = windows->made;
    SystemLog::removeSink(sink);
    ASSERT_TRUE(window);
    drain();

    EXPECT_EQ(listedLines(window), expected);
    EXPECT_EQ(deletions(window)->rowCount(), int(expected.size())) << "all shown at the end";
    // The window's list shows them from the top, and scrolls to the last.
    auto *view = outlet<QAbstractItemView>(window, "recentLogTable");
    // A point just inside the view's top-left corner must hit the first line, proving the list
    // starts from the top.
    EXPECT_EQ(view->indexAt(QPoint(4, 2)).data().toString().toStdString(), expected.front());
    const QModelIndex last = view->model()->index(view->model()->rowCount() - 1, 0);
    view->scrollTo(last);
    EXPECT_EQ(view->indexAt(view->visualRect(last).center()), last);
    EXPECT_TRUE(view->viewport()->rect().contains(view->visualRect(last)));
    saveScreenshot(window->window(), "progress-window-archive-cleaned");
    EXPECT_EQ(window->numberOfItemsDeleted(), std::int64_t(removed.size()));
    // Written without grouping because the removed count stays below 1000 here.
    EXPECT_EQ(text(window, "secondLineRightText").toStdString(), std::to_string(removed.size()));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(systemLog, expected);
    }
    // The daily log: each line dated, after the line written before the clean.
    const std::string contents = Logger::shared().logContents().value_or("");
    // Each log line carries a date prefix followed by a space, so the marker is searched as "
    // marker\n" and skipped by its length plus those two characters.
    const std::size_t begins = contents.rfind(" " + logBegins + "\n");
    ASSERT_NE(begins, std::string::npos);
    std::vector<std::string> logged;
    std::istringstream after(contents.substr(begins + logBegins.size() + 2));
    for (std::string line; std::getline(after, line);)
        logged.push_back(line);
    ASSERT_EQ(logged.size(), expected.size());
    for (std::size_t line = 0; line < expected.size(); ++line)
        EXPECT_TRUE(logged[line].ends_with(" " + expected[line])) << logged[line];

    // After the clean the archive lists exactly the kept entries in their original order.
    EXPECT_EQ(commandLines("unzip -Z1 '" + archive + "'"), kept);
}

TEST(DeletionsLogTest, LinesKeepTheirTextsAndOrderAcrossBlocksAndEmptyingDropsThemAll)
{
    // Lines logged before `empty` must not survive it.
    DeletionsLog log;
    log.logMsg({"old", ""});
    log.empty();
    // Lines long and short, past the end of one block of text and longer than a block.
    std::vector<std::string> lines;
    // Line lengths cycle through 97 padding lengths and end in non-ASCII text, and one 300 KiB
    // line follows, to exercise storage across block boundaries.
    for (int line = 0; line < 20000; ++line)
        lines.push_back("Deleted ._" + std::string(std::size_t(line % 97), 'x') + std::to_string(line)
                        + " in Fotos \u00e9t\u00e9");
    lines.push_back(std::string(300 * 1024, 'L'));
    lines.push_back("after the long line");
    log.logMsg(lines);
    // `showPendingLines` turns all pending lines into rows at once, without waiting for the
    // display period.
    log.showPendingLines();
    ASSERT_EQ(log.rowCount(), int(lines.size()));
    for (std::size_t line = 0; line < lines.size(); ++line)
        ASSERT_EQ(log.line(line), lines[line]) << line;
    EXPECT_EQ(log.data(log.index(1, 0)).toString(), QString::fromStdString(lines[1]));
    EXPECT_EQ(log.data(log.index(20001, 0)).toString(), QLatin1String("after the long line"));
    // A line of megabytes is no deletion line: it is cut, and the lines after it keep their places.
    log.logMsg({std::string(3 << 20, 'M'), "after the cut line"});
    ASSERT_EQ(log.lineCount(), lines.size() + 2);
    EXPECT_EQ(log.line(lines.size()), std::string((1 << 20) - 1, 'M'));
    EXPECT_EQ(log.line(lines.size() + 1), "after the cut line");
    log.empty();
    EXPECT_EQ(log.rowCount(), 0);
    EXPECT_EQ(log.lineCount(), 0u);
}
}

namespace
{
// Counts the paint events of a window and of every widget in it.
class PaintCounter : public QObject
{
public:
    // Only widgets existing at construction are watched; returning false lets every event go on to
    // its widget.
    explicit PaintCounter(QWidget *window)
    {
        window->installEventFilter(this);
        for (QWidget *child : window->findChildren<QWidget *>())
            child->installEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// The calls that end a run, in the engine's order.
void endTheRun(XProgressWindow &window)
{
    // Same order the engine uses at the end of a run: final text, a zero maximum, the spinner off,
    // then finished.
    window.progressFeedback("Cleaning completed.", true);
    window.setProgressIndicatorMaxValue(0);
    window.ioIsSlow(false);
    window.finishedCleaning();
}
}

TEST_F(XProgressWindowTest, NothingAnimatesOrRepaintsInAWindowWhoseCleanHasEnded)
{
    // A run whose input was slow (busy spinner) with a full bar, and a run that never knew its size.
    for (const bool knowsItsSize : {true, false}) {
        SCOPED_TRACE(knowsItsSize ? "determinate bar" : "indeterminate bar");
        const auto window = XProgressWindow::makeWithParent(engine, root);
        // The window must be exposed before paint events can be counted.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
        if (knowsItsSize) {
            window->setIndeterminate(false);
            window->setProgressIndicatorMaxValue(100);
            window->setNumberOfItemsExamined(100);
        }
        // A slow-input spinner is shown, so a running window keeps repainting; at least five
        // paints prove the counter sees animation.
        window->ioIsSlow(true);
        window->flush();
        drain();
        PaintCounter counter(window->window());
        EXPECT_TRUE(runEventLoopUntil([&] { return counter.paints >= 5; })) << "a running clean animates";

        if (knowsItsSize) {
            // The engine's quiet-input hide, ten seconds after the last slow entry, during the run.
            window->ioIsSlow(false);
            drain();
            EXPECT_TRUE(outlet<QProgressBar>(window, "progressSpinner")->isHidden());
            counter.paints = 0;
            runEventLoopFor(std::chrono::seconds(2));
            EXPECT_EQ(counter.paints, 0) << "a full bar and a hidden spinner need no painting";
        }
        // After the end calls, neither bar kind may cause paints, whichever state it was left in.
        endTheRun(*window);
        drain();
        counter.paints = 0;
        runEventLoopFor(std::chrono::seconds(2));
        EXPECT_EQ(counter.paints, 0) << "the window is still painted after its clean ended";
        window->window()->close();
        drain();
    }
}

TEST_F(XProgressWindowTest, AnItemNotCleanedIsListedAndIsTheRunsLastWord)
{
    // A chosen folder whose listing fails once its first entries are read (a failing disk), and
    // an item that is no folder.
    TemporaryDirectory failing;
    // The second item is a folder whose listing fails once its first entry has been read; the fifo
    // below is neither folder nor archive.
    const FailingListings failingListings({{failing.path(), 1}});
    const std::string pipe = home.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    PreferencesSupport::standardUserDefaults().setObject(Value(true), "logDeletions");
    const std::shared_ptr<ProgressDisplayFactory> formerFactory = ProgressDisplayFactory::current();
    const auto windows = std::make_shared<KeptWindows>();
    ProgressDisplayFactory::setCurrent(windows);
    XEngine::make(false, true, false, false, false)
        ->cleanWithProgressUI({root, URL::fileURLWithPath(failing.path()), URL::fileURLWithPath(pipe)});
    EXPECT_TRUE(runEventLoopUntil([&] { return windows->made && !windows->made->isBusy(); }));
    ProgressDisplayFactory::setCurrent(formerFactory);
    const std::shared_ptr<XProgressWindow> window = windows->made;
    ASSERT_TRUE(window);
    drain();

    // Each item not cleaned gets exactly one verdict line, in the list and in the log, and the
    // failing folder never also gets a completion line.
    const std::string notListed = "Not cleaned: " + failing.path() + ": Input/output error";
    const std::string completed = "Completed cleaning " + URL::fileURLWithPath(failing.path()).lastPathComponent() + ".";
    const std::string notAFolder = "Not cleaned: " + pipe + ": Not a folder or a zip archive";
    std::vector<std::string> listed = listedLines(window);
    const std::string log = Logger::shared().logContents().value_or("");
    for (const std::string &verdict : {notListed, notAFolder}) {
        EXPECT_EQ(std::count(listed.begin(), listed.end(), verdict), 1) << "in the window's list";
        EXPECT_EQ(countOf(log, verdict + "\n"), 1u) << "and once in the log";
    }
    EXPECT_EQ(std::count(listed.begin(), listed.end(), completed), 0) << "one verdict on the folder";
    EXPECT_EQ(countOf(log, completed), 0u);
    // The main text shows the failing folder's verdict instead of the usual completion text.
    EXPECT_EQ(text(window, "mainText").toStdString(), notListed) << "in place of \"Cleaning completed.\"";
    saveScreenshot(window->window(), "progress-window-not-cleaned");

    // The run that strips the folder's attributes (Shift) says the same of it, in the window
    // it takes over.
    PreferencesSupport::standardUserDefaults().setObject(Value(true), "suppressXAttrWarning");
    // Clearing `made` makes the wait below see only the window of the attribute run, which takes
    // over the finished window.
    windows->made = nullptr;
    ProgressDisplayFactory::setCurrent(windows);
    XEngine::make(false, true, false, false, false)->cleanXAttrsWithProgressUI({URL::fileURLWithPath(failing.path())});
    EXPECT_TRUE(runEventLoopUntil([&] { return windows->made && !windows->made->isBusy(); }));
    ProgressDisplayFactory::setCurrent(formerFactory);
    ASSERT_TRUE(windows->made);
    drain();
    listed = listedLines(windows->made);
    const std::string logAfter = Logger::shared().logContents().value_or("");
    EXPECT_EQ(std::count(listed.begin(), listed.end(), notListed), 1) << "in the window's list";
    // The log keeps both runs' lines, so the verdict now appears twice there, while the taken-over
    // window's list holds it once.
    EXPECT_EQ(countOf(logAfter, notListed + "\n"), 2u) << "and once more in the log";
    EXPECT_EQ(std::count(listed.begin(), listed.end(), completed), 0) << "one verdict on the folder";
    EXPECT_EQ(countOf(logAfter, completed), 0u);
    EXPECT_EQ(text(windows->made, "mainText").toStdString(), notListed) << "in place of \"Cleaning completed.\"";
    saveScreenshot(windows->made->window(), "progress-window-attributes-not-cleaned");
}
