/*
 * Tests the scheduled clean of MainUIController against a fake calendar clock: the fixture points
 * the clock at a shared QDateTime and a time zone, swaps the volume-listing and cleaning sources
 * for lambdas that count listings and record each URL list, and shortens the re-arm delay. Each
 * test stores a picked time the way the pane does, arms it with setupScheduledCleanOptions, then
 * moves the clock or zone and checks scheduledCleaningFireDate and the counts. TearDown switches
 * the schedule off, restores the real sources, clock and delay, and puts back the store's records.
 * A derived fixture mounts real disks under a registered volumes folder to check
 * collectScheduledCleaningURLs.
 */
#include "MainUIController.h"

#include <QApplication>
#include <QCheckBox>
#include <QPalette>
#include <QComboBox>
#include <QTextEdit>
#include <QTimeEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

#include "CalendarClock.h"
#include "Core.h"
#include "KeyedArchive.h"
#include "Logger.h"
#include "MainUIControllerForTests.h"
#include "PreferencesSupport.h"
#include "ScopedMount.h"
#include "Screenshot.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "VolumesFolders.h"
#include "XEngine.h"
#include "XTWStore.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using CleanMode = XFSDiskOrDirectory::CleanMode;

namespace
{
// Every expected date in these tests is reckoned in this zone, so SetUp skips the whole fixture
// when it is invalid.
const QTimeZone berlin("Europe/Berlin");

// Wall-clock moment in the Berlin zone; seconds and milliseconds default to zero, so inBerlin(…,
// 9, 0) is exactly 09:00:00.000.
QDateTime inBerlin(int year, int month, int day, int hour, int minute, int second = 0, int millisecond = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, millisecond), berlin);
}

class MainUIControllerScheduleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Skipped before the controller is touched, so a machine without zone data leaves no clock
        // or sources swapped in.
        if (!berlin.isValid())
            GTEST_SKIP() << "the time zone database is not installed";
        // Widgets are found by object name; a renamed widget makes the ASSERT below abort every
        // test in the fixture.
        m_picker = m_controller.scheduleView()->findChild<QTimeEdit *>("scheduleOptionsDatePicker");
        m_checkbox = m_controller.scheduleView()->findChild<QCheckBox *>("scheduleOptionsEnabledCheckbox");
        ASSERT_TRUE(m_picker && m_checkbox);
        // The clock reads through the shared pointer, so a test moves time just by assigning
        // *m_now; the lambda holds its own copy of the pointer, so it never reads a destroyed
        // fixture member.
        m_controller.setCalendarClock(CalendarClock([now = m_now] { return *now; }, berlin));
        // The listing lambda counts calls so tests can prove a firing that should clean nothing
        // never even listed volumes; the cleaning lambda appends under m_mutex, the same lock
        // cleanCount and the tests take to read m_cleaned.
        m_controller.setScheduleSources(
            [this] {
                ++m_volumeListings;
                return m_volumes;
            },
            [this](const std::vector<URL> &urls) {
                std::lock_guard lock(m_mutex);
                m_cleaned.push_back(urls);
            });
        // Five seconds: AScheduleSwitchedOffNeverFiresFromATimerArmedBefore relies on the armed
        // timer firing well inside this delay.
        m_controller.setScheduleRearmDelay(5.0f);
        // A weekday filter left by an earlier test would change which days fire; with no key every
        // day fires, as the first TheWeekdayFilter case shows.
        defaults().removeObjectForKey("scheduleDay");
    }

    void TearDown() override
    {
        // The schedule goes off first, so no timer is left armed against the real sources that are
        // restored next.
        defaults().setObject(Value(false), "scheduledCleaningEnabled");
        m_controller.setupScheduledCleanOptions();
        m_controller.setScheduleSources([] { return Core::buildRWVolumeURLList(); },
                                        [](const std::vector<URL> &urls) { XEngine::cleanScheduled(urls); });
        m_controller.setCalendarClock(CalendarClock());
        m_controller.setScheduleRearmDelay(5.0f);
        // Records a test added are removed and the disks record put back, since some tests switch
        // it to alwaysClean.
        for (const XFSDiskOrDirectory &record : m_addedRecords)
            XTWStore::shared().remove(record);
        XTWStore::shared().update(m_disksBefore);
    }

    static UserDefaults &defaults() { return PreferencesSupport::standardUserDefaults(); }

    // The schedule on at the picked time, stored as the pane stores it, and armed.
    void scheduleAt(int hour, int minute)
    {
        // Only the time of day of this moment matters: it is archived as the first day of the year
        // at the given hour and minute, in seconds since 1970 as Date expects.
        const Data archived = KeyedArchive::archivedDataWithDate(
            Date{static_cast<double>(inBerlin(2026, 1, 1, hour, minute).toMSecsSinceEpoch()) / 1000.0});
        defaults().setObject(Value(archived), "scheduledCleaningDate");
        defaults().setObject(Value(true), "scheduledCleaningEnabled");
        m_controller.setupScheduledCleanOptions();
    }

    // The time of day of the moment stored under "scheduledCleaningDate", in the zone; none when nothing is stored.
    static std::optional<QTime> storedTimeIn(const QTimeZone &zone)
    {
        // Reads back what the picker or a zone change wrote, so tests can check the stored moment
        // and not only the armed date; a missing key or a value that is not archived data yields
        // nullopt.
        const std::optional<Value> stored = defaults().objectForKey("scheduledCleaningDate");
        const std::optional<Date> picked =
            stored && stored->asData() ? KeyedArchive::unarchivedDate(*stored->asData()) : std::nullopt;
        if (!picked)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(picked->secondsSince1970 * 1000), zone).time();
    }

    std::size_t cleanCount()
    {
        std::lock_guard lock(m_mutex);
        return m_cleaned.size();
    }

    // The ASSERTs return only from this helper, but gtest still marks the test failed; every added
    // record is kept for removal in TearDown.
    void addRecord(const std::string &path, CleanMode mode = CleanMode::alwaysClean)
    {
        ASSERT_TRUE(XTWStore::shared().addDetailsForVolumeAtPath(path, mode)) << path;
        const std::optional<XFSDiskOrDirectory> record = XTWStore::shared().detailsForURL(URL::fileURLWithPath(path), false, false);
        ASSERT_TRUE(record);
        m_addedRecords.push_back(*record);
    }

    // The path is turned into a URL the same way the code under test builds them, so equality of
    // URLs stands for equality of paths.
    static bool contains(const std::vector<URL> &urls, const std::string &path)
    {
        return std::find(urls.begin(), urls.end(), URL::fileURLWithPath(path)) != urls.end();
    }

    // One controller serves every test, which is why TearDown must undo each setting the tests
    // change.
    MainUIController &m_controller = mainUIControllerForTests();
    // Tests start at 10:00 on a weekday, so a 09:00 schedule is already past and arms for the next
    // day.
    std::shared_ptr<QDateTime> m_now = std::make_shared<QDateTime>(inBerlin(2026, 3, 10, 10, 0));
    QTimeEdit *m_picker = nullptr;
    QCheckBox *m_checkbox = nullptr;
    std::vector<URL> m_volumes;
    std::atomic<int> m_volumeListings{0};
    std::mutex m_mutex;
    std::vector<std::vector<URL>> m_cleaned;
    std::vector<XFSDiskOrDirectory> m_addedRecords;
    // Snapshot taken at construction, before any test changes the disks record, and written back
    // in TearDown.
    XFSDiskOrDirectory m_disksBefore = XTWStore::shared().detailsForDisks();
};
}

// At 10:00 the picked 09:00 has passed, so the fire date is the next day at 09:00; at 08:00 it is
// the same day; switched off, no date is armed.
TEST_F(MainUIControllerScheduleTest, APickedTimeAlreadyPastTodayIsArmedForTomorrow)
{
    scheduleAt(9, 0);
    EXPECT_EQ(m_picker->time(), QTime(9, 0)) << "the stored time shows in the picker";
    EXPECT_EQ(m_controller.scheduledCleaningFireDate(), inBerlin(2026, 3, 11, 9, 0));
    // An armed schedule shows as an active QTimer child with this object name.
    const QList<QTimer *> timers = m_controller.findChildren<QTimer *>(QStringLiteral("scheduleCleanTimer"));
    EXPECT_TRUE(std::any_of(timers.begin(), timers.end(), [](const QTimer *timer) { return timer->isActive(); }));

    *m_now = inBerlin(2026, 3, 10, 8, 0);
    m_controller.setupScheduledCleanOptions();
    EXPECT_EQ(m_controller.scheduledCleaningFireDate(), inBerlin(2026, 3, 10, 9, 0));

    defaults().setObject(Value(false), "scheduledCleaningEnabled");
    m_controller.setupScheduledCleanOptions();
    EXPECT_EQ(m_controller.scheduledCleaningFireDate(), std::nullopt) << "off: no timer";
}

// The day summer time starts has 23 hours: from 10:00 (UTC+1, 09:00 UTC) to 09:00 next day (UTC+2,
// 07:00 UTC) is 22 hours, not 23.
TEST_F(MainUIControllerScheduleTest, ThePickedTimeHoldsOnTheDaysTheClocksChange)
{
    // Summer time starts on 29 March 2026 at 02:00: that day has 23 hours.
    *m_now = inBerlin(2026, 3, 28, 10, 0);
    scheduleAt(9, 0);
    ASSERT_TRUE(m_controller.scheduledCleaningFireDate());
    EXPECT_EQ(m_controller.scheduledCleaningFireDate()->toUTC(), QDateTime(QDate(2026, 3, 29), QTime(7, 0), QTimeZone::utc()));
    EXPECT_EQ(m_now->secsTo(*m_controller.scheduledCleaningFireDate()), 22 * 3600);

    // It ends on 25 October 2026 at 03:00: that day has 25 hours.
    *m_now = inBerlin(2026, 10, 24, 10, 0);
    // On the 25-hour day: 10:00 at UTC+2 is 08:00 UTC and 09:00 next day at UTC+1 is also 08:00
    // UTC, so the wait is 24 hours.
    m_controller.setupScheduledCleanOptions();
    ASSERT_TRUE(m_controller.scheduledCleaningFireDate());
    EXPECT_EQ(m_controller.scheduledCleaningFireDate()->toUTC(), QDateTime(QDate(2026, 10, 25), QTime(8, 0), QTimeZone::utc()));
    EXPECT_EQ(m_now->secsTo(*m_controller.scheduledCleaningFireDate()), 24 * 3600);

    // 02:30 does not exist on 29 March: that day's clean runs at 03:00, armed the day before too.
    *m_now = inBerlin(2026, 3, 28, 10, 0);
    // A picked time inside the skipped hour arms for the first valid moment after the gap, and the
    // picker still shows 02:30.
    scheduleAt(2, 30);
    EXPECT_EQ(m_controller.scheduledCleaningFireDate(), inBerlin(2026, 3, 29, 3, 0));
    *m_now = inBerlin(2026, 3, 29, 1, 30);
    m_controller.setupScheduledCleanOptions();
    EXPECT_EQ(m_controller.scheduledCleaningFireDate(), inBerlin(2026, 3, 29, 3, 0));
    *m_now = inBerlin(2026, 3, 29, 3, 0, 30);
    // Half a minute after that day's 03:00 firing the next arm goes back to the picked 02:30,
    // which exists on the following day.
    m_controller.setupScheduledCleanOptions();
    EXPECT_EQ(m_controller.scheduledCleaningFireDate(), inBerlin(2026, 3, 30, 2, 30)) << "the next day as picked";
    EXPECT_EQ(m_picker->time(), QTime(2, 30));
    // Picked on that very day, the time is kept as picked.
    m_picker->setTime(QTime(2, 45));
    EXPECT_EQ(storedTimeIn(berlin), QTime(2, 45));
}

// At 10:00 in Berlin it is 05:00 in New York, so after the zone change 09:00 is still ahead that
// same day.
TEST_F(MainUIControllerScheduleTest, AfterTheTimeZoneChangesThePickedTimeIsArmedInTheNewZone)
{
    const QTimeZone newYork("America/New_York");
    auto zone = std::make_shared<QTimeZone>(berlin);
    // The zone is read through a shared pointer each time, so assigning *zone moves the user
    // without rebuilding the clock.
    m_controller.setCalendarClock(CalendarClock([now = m_now] { return *now; }, [zone] { return *zone; }));
    scheduleAt(9, 0);
    ASSERT_EQ(m_controller.scheduledCleaningFireDate(), inBerlin(2026, 3, 11, 9, 0));

    // Moved to New York, where it is five in the morning: the hourly re-arm takes the new zone.
    *zone = newYork;
    m_controller.setupScheduledCleanOptions();
    EXPECT_EQ(m_picker->time(), QTime(9, 0));
    EXPECT_EQ(m_controller.scheduledCleaningFireDate(), QDateTime(QDate(2026, 3, 10), QTime(9, 0), newYork));
    // The stored moment is rewritten for the new zone, so read back in New York its time of day is
    // still 09:00.
    EXPECT_EQ(storedTimeIn(newYork), QTime(9, 0)) << "so is the time stored, for the next start";
    // A second setup with nothing changed keeps the same date, so the rewrite does not drift.
    m_controller.setupScheduledCleanOptions();
    EXPECT_EQ(m_controller.scheduledCleaningFireDate(), QDateTime(QDate(2026, 3, 10), QTime(9, 0), newYork));
}

// New York is six hours behind Berlin here, so 09:00:00.001 in Berlin is 03:00:00.001 in New York;
// the timer armed for Berlin fires then and must find it is not yet the picked time.
TEST_F(MainUIControllerScheduleTest, ATimerArmedBeforeTheTimeZoneChangesCleansOnceAtThePickedTimeOfTheNewZone)
{
    // In April, New York is six hours behind Berlin.
    const QTimeZone newYork("America/New_York");
    const auto inNewYork = [&newYork](int day, int hour, int minute, int second = 0, int millisecond = 0) {
        return QDateTime(QDate(2026, 4, day), QTime(hour, minute, second, millisecond), newYork);
    };
    auto zone = std::make_shared<QTimeZone>(berlin);
    m_controller.setCalendarClock(CalendarClock([now = m_now] { return *now; }, [zone] { return *zone; }));
    TemporaryDirectory folder;
    // With m_volumes empty this record gives the clean a URL, so the cleaning source is called and
    // counted.
    addRecord(folder.path());
    // Waits until both the count and the next fire date match, then runs 100 ms more and checks
    // the count again, so a stray second clean is caught.
    const auto cleanedThenArmedFor = [this](std::size_t cleans, const QDateTime &next) {
        EXPECT_TRUE(runEventLoopUntil(
            [&] { return cleanCount() == cleans && m_controller.scheduledCleaningFireDate() == next; }))
            << cleans << " cleans, then armed for " << next.toString().toStdString();
        runEventLoopFor(100ms);
        EXPECT_EQ(cleanCount(), cleans);
    };

    // Armed a quarter of a second ahead of 09:00 in Berlin; the user reaches New York before it.
    *m_now = inBerlin(2026, 4, 7, 8, 59, 59, 750);
    scheduleAt(9, 0);
    ASSERT_EQ(m_controller.scheduledCleaningFireDate(), inBerlin(2026, 4, 7, 9, 0));
    *zone = newYork;
    *m_now = inNewYork(7, 3, 0, 0, 1);
    // The timer fires at three in the morning there: nothing is cleaned, it waits for 09:00.
    cleanedThenArmedFor(0, inNewYork(7, 9, 0));
    // The early firing did not even list volumes.
    EXPECT_EQ(m_volumeListings, 0);
    // The hourly re-arm just before 09:00; the clean comes at 09:00 in New York.
    *m_now = inNewYork(7, 8, 59, 59, 750);
    // Re-armed 250 ms ahead of 09:00 New York; moving the clock just past it lets the real timer
    // fire at the picked time.
    m_controller.setupScheduledCleanOptions();
    *m_now = inNewYork(7, 9, 0, 0, 1);
    cleanedThenArmedFor(1, inNewYork(8, 9, 0));
    {
        std::lock_guard lock(m_mutex);
        EXPECT_TRUE(contains(m_cleaned.back(), folder.path()));
    }

    // Back in Berlin at half past eight, the timer set for 09:00 in New York (15:00 here); the
    // hourly re-arm comes only at 09:20. That day's clean runs then, once.
    *zone = berlin;
    *m_now = inBerlin(2026, 4, 8, 9, 20);
    // 09:20 in Berlin: that day's 09:00 passed with the timer still set for 15:00 here, so this
    // setup runs the missed clean and arms for the next day.
    m_controller.setupScheduledCleanOptions();
    cleanedThenArmedFor(2, inBerlin(2026, 4, 9, 9, 0));
    *m_now = inBerlin(2026, 4, 8, 10, 0);
    // A later setup the same day must not clean that day twice.
    m_controller.setupScheduledCleanOptions();
    cleanedThenArmedFor(2, inBerlin(2026, 4, 9, 9, 0));

    // Off to New York again, where it is four in the morning of the day already cleaned: no
    // second clean that day.
    *zone = newYork;
    // 10:00 in Berlin is 04:00 in New York on the day already cleaned, so the next arm is the
    // following day at 09:00 there and the count stays at two.
    m_controller.setupScheduledCleanOptions();
    cleanedThenArmedFor(2, inNewYork(9, 9, 0));
}

// scheduleDay is read on each call: absent or 0 fires every day, 1 only on weekdays, 2 only on
// weekend days, and 3 fires on the Monday shown.
TEST_F(MainUIControllerScheduleTest, TheWeekdayFilter)
{
    const struct
    {
        std::optional<int> scheduleDay;
        QDateTime day;
        bool fires;
    } cases[] = {
        {std::nullopt, inBerlin(2026, 3, 14, 9, 0), true}, // Saturday
        {0, inBerlin(2026, 3, 14, 9, 0), true},
        {3, inBerlin(2026, 3, 16, 9, 0), true},
        {1, inBerlin(2026, 3, 14, 9, 0), false},
        {1, inBerlin(2026, 3, 15, 9, 0), false}, // Sunday
        {1, inBerlin(2026, 3, 16, 9, 0), true},  // Monday
        {2, inBerlin(2026, 3, 15, 9, 0), true},
        {2, inBerlin(2026, 3, 20, 9, 0), false}, // Friday
    };
    for (const auto &[scheduleDay, day, fires] : cases) {
        if (scheduleDay)
            defaults().setObject(Value(*scheduleDay), "scheduleDay");
        else
            defaults().removeObjectForKey("scheduleDay");
        *m_now = day;
        EXPECT_EQ(m_controller.scheduleShouldFireOnThisDay(), fires) << day.toString().toStdString();
    }
}

// The timer handler is called directly at 09:00:00.002 on a Saturday with weekdays only: nothing
// is listed or cleaned, and it arms for the next day at 09:00 even though that is a Sunday.
TEST_F(MainUIControllerScheduleTest, WeekdaysOnlyOnASaturdayCleansNothingAndArmsTheNextDay)
{
    *m_now = inBerlin(2026, 3, 14, 8, 0);
    scheduleAt(9, 0);
    defaults().setObject(Value(1), "scheduleDay");
    *m_now = inBerlin(2026, 3, 14, 9, 0, 0, 2);
    m_controller.scheduledCleaningTimerFired();
    EXPECT_EQ(m_controller.scheduledCleaningFireDate(), inBerlin(2026, 3, 15, 9, 0));
    runEventLoopFor(100ms);
    EXPECT_EQ(m_volumeListings, 0);
    EXPECT_EQ(cleanCount(), 0u);
}

// When the real timer fires the clock still reads 08:59:59.999, before the armed 09:00; the
// handler still counts this as the day's firing and arms for the next day, not the same 09:00
// again.
TEST_F(MainUIControllerScheduleTest, ATimerThatFiresEarlyIsNotArmedAgainForTheSameDay)
{
    // Armed a millisecond ahead; the calendar's clock then stands still, so the timer fires early
    // by its reckoning.
    *m_now = inBerlin(2026, 3, 10, 8, 59, 59, 999);
    scheduleAt(9, 0);
    ASSERT_EQ(m_controller.scheduledCleaningFireDate(), inBerlin(2026, 3, 10, 9, 0));
    EXPECT_TRUE(runEventLoopUntil([this] { return m_controller.scheduledCleaningFireDate() == inBerlin(2026, 3, 11, 9, 0); }));
    runEventLoopFor(100ms);
    // One listing shows the firing was handled as the day's clean; with no volumes and no records
    // the cleaning source is not called.
    EXPECT_EQ(m_volumeListings, 1) << "one firing for the day";
    EXPECT_EQ(cleanCount(), 0u) << "nothing to clean: the engine is not called";
}

TEST_F(MainUIControllerScheduleTest, AScheduleSwitchedOffNeverFiresFromATimerArmedBefore)
{
    // Armed a quarter of a second ahead of the picked time.
    *m_now = inBerlin(2026, 4, 7, 8, 59, 59, 750);
    // A volume is given so that a firing that did clean would be counted.
    m_volumes = {URL::fileURLWithPath("/")};
    scheduleAt(9, 0);
    // Already enabled by scheduleAt, so this changes nothing; the click below turns it off.
    m_checkbox->setChecked(true);
    ASSERT_TRUE(m_controller.scheduledCleaningFireDate());

    // Switched off; the re-arm waits five seconds, the armed timer fires before it.
    m_checkbox->click();
    EXPECT_FALSE(defaults().boolForKey("scheduledCleaningEnabled"));
    *m_now = inBerlin(2026, 4, 7, 9, 0, 0, 1);
    // Well before the five-second re-arm: the armed timer fired and found the schedule off.
    EXPECT_TRUE(runEventLoopUntil([this] { return !m_controller.scheduledCleaningFireDate(); }, 3s));
    runEventLoopFor(100ms);
    EXPECT_EQ(m_volumeListings, 0);
    EXPECT_EQ(cleanCount(), 0u);
}

// With a two-second re-arm delay, three picker changes 200 ms apart must re-arm once, two seconds
// after the last change.
TEST_F(MainUIControllerScheduleTest, ABurstOfChangesReArmsOnceAfterTheLast)
{
    m_controller.setScheduleRearmDelay(2.0f);
    scheduleAt(9, 0);
    m_checkbox->setChecked(true);
    ASSERT_EQ(m_controller.scheduledCleaningFireDate(), inBerlin(2026, 3, 11, 9, 0));

    const auto start = std::chrono::steady_clock::now();
    m_picker->setTime(QTime(11, 1));
    runEventLoopFor(200ms);
    m_picker->setTime(QTime(11, 2));
    runEventLoopFor(200ms);
    m_picker->setTime(QTime(11, 3));
    const auto lastChange = std::chrono::steady_clock::now();
    // The change is stored at once, as the archive the picker's date makes.
    EXPECT_EQ(storedTimeIn(berlin), QTime(11, 3));

    // Past the first change's delay but within the last one's: nothing re-armed yet.
    runEventLoopUntil([&] { return std::chrono::steady_clock::now() - start > 2200ms; }, 3s);
    if (std::chrono::steady_clock::now() - lastChange < 1900ms) {
        EXPECT_EQ(m_controller.scheduledCleaningFireDate(), inBerlin(2026, 3, 11, 9, 0));
    }
    // With the clock at 10:00, 11:03 is still ahead the same day.
    EXPECT_TRUE(runEventLoopUntil([this] { return m_controller.scheduledCleaningFireDate() == inBerlin(2026, 3, 10, 11, 3); }));
}

// The re-arm delay is 0.5 s and the wait 1.2 s, so the date is unchanged only if the palette
// change cancelled the pending re-arm.
TEST_F(MainUIControllerScheduleTest, AThemeChangeDropsThePendingReArmUntilTheHourlyOne)
{
    *m_now = inBerlin(2026, 5, 5, 10, 0);
    m_controller.setScheduleRearmDelay(0.5f);
    scheduleAt(9, 0);
    m_checkbox->setChecked(true);
    ASSERT_EQ(m_controller.scheduledCleaningFireDate(), inBerlin(2026, 5, 6, 9, 0));

    m_picker->setTime(QTime(11, 0));
    const QPalette original = QApplication::palette();
    QPalette changed = original;
    changed.setColor(QPalette::Window, original.color(QPalette::Window).darker(110));
    // Setting a changed palette and then the original gives the controller a theme change while
    // leaving the application's look as it was.
    QApplication::setPalette(changed);
    QApplication::setPalette(original);
    runEventLoopFor(1200ms);
    EXPECT_EQ(m_controller.scheduledCleaningFireDate(), inBerlin(2026, 5, 6, 9, 0)) << "the re-arm was cancelled";

    // What the hourly timer does.
    m_controller.setupScheduledCleanOptions();
    // Called by hand, as the hourly timer would; 11:00 is still ahead at 10:00.
    EXPECT_EQ(m_controller.scheduledCleaningFireDate(), inBerlin(2026, 5, 5, 11, 0));
}

TEST_F(MainUIControllerScheduleTest, TheHelpTextAndThePaneAsShown)
{
    const auto *helpText = m_controller.scheduleView()->findChild<QTextEdit *>("scheduleHelpText");
    ASSERT_NE(helpText, nullptr);
    EXPECT_EQ(helpText->toPlainText(),
              QString::fromUtf8("Enable scheduled cleaning to have Tarnwick clean connected disks at a specific time. "
                                "This is useful to keep clean network disks or shared disks which are being accessed by "
                                "Macs which aren\u2019t using Tarnwick.\n\nNote: Your computer must be awake at the "
                                "specified cleaning time. Only connected disks will be cleaned."));
    auto *dayChoice = m_controller.scheduleView()->findChild<QComboBox *>("scheduleDayChoice");
    ASSERT_NE(dayChoice, nullptr);
    // The choice's index is stored as scheduleDay as it stands, 2 for index 2 and 0 for index 0.
    dayChoice->setCurrentIndex(2);
    EXPECT_EQ(defaults().integerForKey("scheduleDay"), 2);
    dayChoice->setCurrentIndex(0);
    EXPECT_EQ(defaults().integerForKey("scheduleDay"), 0);

    scheduleAt(9, 30);
    m_checkbox->setChecked(true);
    QWidget *pane = m_controller.scheduleView();
    pane->resize(520, 300);
    EXPECT_FALSE(saveScreenshot(pane, "schedule-pane").empty());
}

// The clock jumps two days ahead to 07:00; only the wake notification can re-arm, and it arms for
// that day's 09:00.
TEST_F(MainUIControllerScheduleTest, WakingFromSleepReArms)
{
    scheduleAt(9, 0);
    ASSERT_EQ(m_controller.scheduledCleaningFireDate(), inBerlin(2026, 3, 11, 9, 0));
    *m_now = inBerlin(2026, 3, 12, 7, 0);
    NotificationCenter::workspaceCenter().post("NSWorkspaceDidWakeNotification");
    EXPECT_TRUE(runEventLoopUntil([this] { return m_controller.scheduledCleaningFireDate() == inBerlin(2026, 3, 12, 9, 0); }));
}

// Real disks: what a scheduled clean takes.
class ScheduledCollectionTest : public MainUIControllerScheduleTest
{
protected:
    // Mount points made under this folder are taken as volumes by VolumesFolders; it is
    // unregistered after the base TearDown.
    void SetUp() override
    {
        MainUIControllerScheduleTest::SetUp();
        VolumesFolders::registerFolderForTesting(m_volumesFolder.path());
    }
    void TearDown() override
    {
        MainUIControllerScheduleTest::TearDown();
        VolumesFolders::unregisterFolderForTesting(m_volumesFolder.path());
    }

    // Creates the mount point, so each test can mount onto it.
    std::string volume(const std::string &name) const
    {
        const std::string path = m_volumesFolder.file(name);
        fs::create_directories(path);
        return path;
    }

    TemporaryDirectory m_volumesFolder;
};

// STICK has no record of its own and is governed by the disks record set to alwaysClean; BACKUP
// has its own record, so its folder record is left out and the folder on STICK is kept.
TEST_F(ScheduledCollectionTest, FoldersAreAddedOnlyForDisksNotTakenWhole)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting needs root";
    // A non-Linux disk governed by the built-in "disks" record, and one with a record of its own.
    const std::string builtInDisk = volume("STICK");
    const ScopedMount stick("ramfs", builtInDisk);
    const std::string ownDisk = volume("BACKUP");
    const ScopedMount backup("tmpfs", ownDisk, "tmpfs", "size=4m");
    ASSERT_TRUE(stick.isMounted() && backup.isMounted());
    fs::create_directories(builtInDisk + "/Photos");
    fs::create_directories(ownDisk + "/Work");
    XTWStore::shared().update(XTWStore::shared().detailsForDisks().copyWithNewCleanMode(CleanMode::alwaysClean));
    addRecord(ownDisk);
    addRecord(builtInDisk + "/Photos");
    addRecord(ownDisk + "/Work");

    const std::vector<URL> urls = MainUIController::collectScheduledCleaningURLs(
        {URL::fileURLWithPath(builtInDisk), URL::fileURLWithPath(ownDisk)});
    EXPECT_TRUE(contains(urls, builtInDisk));
    EXPECT_TRUE(contains(urls, ownDisk));
    EXPECT_TRUE(contains(urls, builtInDisk + "/Photos")) << "its disk was taken through the built-in record";
    EXPECT_FALSE(contains(urls, ownDisk + "/Work")) << "its disk is cleaned whole already";
    // Volumes precede folders in the list: BACKUP comes before STICK/Photos.
    EXPECT_LT(std::find(urls.begin(), urls.end(), URL::fileURLWithPath(ownDisk)),
              std::find(urls.begin(), urls.end(), URL::fileURLWithPath(builtInDisk + "/Photos")))
        << "volumes come first";

    // The whole clean, through the engine: one call with the same list.
    m_volumes = {URL::fileURLWithPath(builtInDisk), URL::fileURLWithPath(ownDisk)};
    scheduleAt(9, 0);
    m_controller.scheduledCleaningTimerFired();
    ASSERT_TRUE(runEventLoopUntil([this] { return cleanCount() == 1; }));
    std::lock_guard lock(m_mutex);
    EXPECT_EQ(m_cleaned.front(), urls);
}

// A folder record is bound to the disk it was chosen on: unmounted it is dropped, and a new mount
// at the same path with the same folder is not taken either.
TEST_F(ScheduledCollectionTest, AFolderOnADiskGoneOrReplacedIsSkipped)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting needs root";
    const std::string disk = volume("CARD");
    std::optional<ScopedMount> card;
    card.emplace("tmpfs", disk, "tmpfs", "size=4m");
    ASSERT_TRUE(card->isMounted());
    fs::create_directories(disk + "/DCIM");
    addRecord(disk + "/DCIM");
    EXPECT_TRUE(contains(MainUIController::collectScheduledCleaningURLs({}), disk + "/DCIM"));

    card.reset();
    EXPECT_FALSE(contains(MainUIController::collectScheduledCleaningURLs({}), disk + "/DCIM")) << "not mounted";

    // Another disk now at the same place, with the same folder on it.
    const ScopedMount other("tmpfs", disk, "tmpfs", "size=8m");
    ASSERT_TRUE(other.isMounted());
    fs::create_directories(disk + "/DCIM");
    EXPECT_FALSE(contains(MainUIController::collectScheduledCleaningURLs({}), disk + "/DCIM")) << "another disk";
}

// The disks record says alwaysClean but ARCHIVE's own record says ignore, so the disk is left out
// while its folder record is still taken.
TEST_F(ScheduledCollectionTest, ADiskWhoseOwnRecordSaysDontCleanIsNotTakenAsAFolder)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting needs root";
    const std::string disk = volume("ARCHIVE");
    const ScopedMount archive("ramfs", disk);
    ASSERT_TRUE(archive.isMounted()) << archive.failure();
    fs::create_directories(disk + "/Letters");
    XTWStore::shared().update(XTWStore::shared().detailsForDisks().copyWithNewCleanMode(CleanMode::alwaysClean));
    addRecord(disk, CleanMode::ignore);
    addRecord(disk + "/Letters");

    const std::vector<URL> urls = MainUIController::collectScheduledCleaningURLs({URL::fileURLWithPath(disk)});
    EXPECT_FALSE(contains(urls, disk)) << "the disk's own record says not to clean it";
    EXPECT_TRUE(contains(urls, disk + "/Letters")) << "a folder with a record of its own on it still is";
}

// The record's path stays listed after its parent is replaced by a link to another folder, but the
// engine logs it as not cleaned with the link error and both .DS_Store files in the other folder
// remain.
TEST_F(ScheduledCollectionTest, AScheduledCleanFollowsNoLinkPutOnARecordsPathSinceItWasChosen)
{
    TemporaryDirectory shared;
    TemporaryDirectory victim;
    for (const std::string &folder : {shared.file("team/project"), victim.file("project")}) {
        fs::create_directories(folder + "/sub");
        writeFile(folder + "/.DS_Store", "x");
        writeFile(folder + "/sub/.DS_Store", "x");
    }
    addRecord(shared.file("team/project"));
    // The folder above the kept one moved away, and a link to another folder put in its place.
    fs::rename(shared.file("team"), shared.file("team.old"));
    fs::create_directory_symlink(victim.path(), shared.file("team"));

    const std::vector<URL> urls = MainUIController::collectScheduledCleaningURLs({});
    ASSERT_TRUE(contains(urls, shared.file("team/project")));
    XEngine::cleanScheduled(urls);

    const std::string line = "Not cleaned: " + shared.file("team/project") + ": Too many levels of symbolic links";
    EXPECT_TRUE(runEventLoopUntil([&] { return Logger::shared().logContents().value_or("").find(line) != std::string::npos; }));
    EXPECT_TRUE(fileExists(victim.file("project/.DS_Store")));
    EXPECT_TRUE(fileExists(victim.file("project/sub/.DS_Store")));
}
