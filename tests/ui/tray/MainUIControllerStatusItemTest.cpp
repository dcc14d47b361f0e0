/*
 * Tests the tray menu that MainUIController builds from StatusMenuItemViewController rows, one row
 * per volume, above a fixed block of commands. The fixture registers a temporary volumes folder
 * and forces a tray to be present. It also installs a StartedRuns factory, so each clean a command
 * starts is recorded by its root instead of opening a window. Most tests mount ramfs or tmpfs
 * under that folder, which needs root. They call statisticsManagerUpdate to rebuild the rows, find
 * a row again by its volume path, and drive the menu with the mouse, the keys or triggered
 * actions. Then they check which files went and what clean mode the store keeps. The controller is
 * shared by every test, so TearDown waits for the runs to end and undoes each override.
 */
#include "MainUIController.h"

#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <QPointer>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTreeView>
#include <QSystemTrayIcon>
#include <QTest>

#include <filesystem>
#include <optional>
#include <gtest/gtest.h>

#include "../../platform/EnvironmentOverride.h"
#include "Alert.h"
#include "DateFormatter.h"
#include "GCDAdditions.h"
#include "MainUIControllerForTests.h"
#include "MountAnswers.h"
#include "MountWatcher.h"
#include "NotificationCenter.h"
#include "PreferencesSupport.h"
#include "ProgressDisplayFactory.h"
#include "UserDefaults.h"
#include "ScopedIconTheme.h"
#include "ScopedMount.h"
#include "Screenshot.h"
#include "StatisticsManager.h"
#include "StatusMenuItemViewController.h"
#include "StatusNotifierHost.h"
#include "TWVolumeInfo.h"
#include "TestSupport.h"
#include "UnansweredShares.h"
#include "VolumeMetaDataStatistics.h"
#include "VolumesFolders.h"
#include "XEngine.h"
#include "XTWStore.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{
// Builds the moment in the system time zone, which is the zone the row texts compare days in, so
// "Today" and "Yesterday" land as the test expects.
QDateTime localTime(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::systemTimeZone());
}

// A Date counts seconds since the epoch, with milliseconds as the fraction: 1500 ms gives 1.5.
Date dateOf(const QDateTime &moment)
{
    return Date{static_cast<double>(moment.toMSecsSinceEpoch()) / 1000.0};
}

// Only the time part, in medium style, which is how the rows print the time; the expected strings
// then follow the test machine's locale.
std::string mediumTime(const Date &date)
{
    return DateFormatter(DateFormatter::Style::None, DateFormatter::Style::Medium).stringFromDate(date);
}

// Stands in for the progress windows: notes the root of each clean run that starts, and shows
// none, so the run goes on silently.
class StartedRuns : public ProgressDisplayFactory
{
public:
    // Says no progress window is showing for that root.
    bool bringWindowCleaningRootToFront(const URL &) override { return false; }
    // Records the root of every run it is asked to show, so a test can tell exactly which volumes
    // a command started to clean.
    std::shared_ptr<XProgressProtocol> makeWithParent(const std::shared_ptr<XEngineParent> &, const URL &root) override
    {
        roots.push_back(root.path());
        return nullptr;
    }

    // Paths in the order the runs started; tests compare the list with a one-element vector to
    // prove a single clean and no other.
    std::vector<std::string> roots;
};

// Real volumes inside a volumes folder of their own.
class MainUIControllerStatusItemTest : public testing::Test
{
protected:
    // The folder is registered before the first rebuild of the rows, so the rows include its
    // volumes. The engine count is taken before any test starts a run, so TearDown can wait until
    // the count is back to it.
    void SetUp() override
    {
        VolumesFolders::registerFolderForTesting(m_volumes.path());
        // A panel shows the tray item, as on a desktop with a tray, with the rows' own widgets.
        MainUIController::setSystemTrayAvailableForTesting(true);
        // Unregistered, the menu holds the rows' own widgets; a registered host makes the
        // controller add a "Clean" text entry after each row.
        StatusNotifierHost::setRegisteredForTesting(false);
        ProgressDisplayFactory::setCurrent(m_runs);
        m_enginesBefore = XEngine::activeEngines().size();
        // Rebuilds the rows now that the volumes folder counts.
        m_controller.statisticsManagerUpdate();
    }

    // Restores the shared controller. The menu is hidden first because rows are not remade while
    // it is open, and the last update below must reach them.
    void TearDown() override
    {
        if (m_controller.statusItems()->isVisible())
            m_controller.statusItems()->hide();
        // The runs started here are over before the next test.
        EXPECT_TRUE(runEventLoopUntil([this] { return XEngine::activeEngines().size() == m_enginesBefore; }, 30s));
        ProgressDisplayFactory::setCurrent(nullptr);
        // std::nullopt clears each test override set in SetUp, in the reverse order they were set.
        StatusNotifierHost::setRegisteredForTesting(std::nullopt);
        MainUIController::setSystemTrayAvailableForTesting(std::nullopt);
        VolumesFolders::unregisterFolderForTesting(m_volumes.path());
        // Rebuilds the rows without this test's volumes, since the next test gets the same
        // controller.
        m_controller.statisticsManagerUpdate();
    }

    // A folder in the volumes folder to mount on; create_directories does nothing if it is already
    // there.
    std::string volume(const std::string &name) const
    {
        const std::string path = m_volumes.file(name);
        fs::create_directories(path);
        return path;
    }

    // Rows are made again on many changes, so a row is looked up afresh by its volume's path each
    // time. Rows with no details never match, and nullptr means no row.
    StatusMenuItemViewController *rowFor(const std::string &volumePath) const
    {
        for (StatusMenuItemViewController *row : m_controller.statusMenuItemViewControllers())
            if (row->details() && row->details()->volumeURL().path() == volumePath)
                return row;
        return nullptr;
    }

    // Each menu item's data holds the row it shows; -1 when the row is not in the menu.
    int menuIndexOf(const StatusMenuItemViewController *row) const
    {
        const QList<QAction *> items = m_controller.statusItems()->actions();
        for (int index = 0; index < items.size(); ++index)
            if (items.at(index)->data().value<QObject *>() == row)
                return index;
        return -1;
    }

    // The first separator marks where the rows end and the fixed commands start. Its index counts
    // the items above it: 3 rows with their own widgets give 3, and 3 rows with a text entry each
    // give 6.
    int firstSeparatorIndex() const
    {
        const QList<QAction *> items = m_controller.statusItems()->actions();
        for (int index = 0; index < items.size(); ++index)
            if (items.at(index)->isSeparator())
                return index;
        return -1;
    }

    // Highlights the row in the open menu with the Down key; false when it never is.
    bool highlightFromTheKeyboard(const StatusMenuItemViewController *row) const
    {
        // value() gives nullptr for index -1, so a row missing from the menu returns false without
        // a key press.
        QMenu *menu = m_controller.statusItems();
        QAction *item = menu->actions().value(menuIndexOf(row));
        // At most one press per menu item, so a row the Down key never reaches cannot loop
        // forever.
        for (qsizetype press = 0; item && press < menu->actions().size() && menu->activeAction() != item; ++press)
            QTest::keyClick(menu, Qt::Key_Down);
        return item && menu->activeAction() == item;
    }

    // Waits until whatever the commands given by now started has gone as far as a clean's start:
    // a clean by hand is asked for a tiny delay after its command, which then changes the
    // record's mode, and its run starts a tiny delay later; delayed blocks run in the order of
    // their deadlines.
    static bool commandsGivenByNowHaveStartedTheirCleans()
    {
        // Two nested tiny delays follow the command's two hops: the first queued block runs after
        // the command's own tiny-delay block, which sets the mode and queues the run. The inner
        // block runs after that run's block. Both are ordered by deadline.
        auto started = std::make_shared<bool>(false);
        GCDAdditions::performBlockAfterTinyDelay(
            [started] { GCDAdditions::performBlockAfterTinyDelay([started] { *started = true; }); });
        return runEventLoopUntil([started] { return *started; });
    }

    // The menu's items as a tray that shows it as plain text lists them: each item's text.
    static std::vector<QString> textsOf(const QMenu &menu)
    {
        // Hidden items are left out, as such a tray would not list them, and separators show as
        // "---".
        std::vector<QString> texts;
        for (const QAction *item : menu.actions())
            if (item->isVisible())
                texts.push_back(item->isSeparator() ? QStringLiteral("---") : item->text());
        return texts;
    }

    // The entries titled "Clean" that such a tray lists.
    static long cleanEntriesOf(const QMenu &menu)
    {
        const std::vector<QString> texts = textsOf(menu);
        // Counts only items whose whole text is "Clean", which is the text of the entry a text
        // tray gets for each row.
        return std::count(texts.begin(), texts.end(), QStringLiteral("Clean"));
    }

    // The clean mode of the disk's own record.
    static XFSDiskOrDirectory::CleanMode modeOf(const std::string &disk)
    {
        // value() throws std::bad_optional_access when the disk has no record, which fails the
        // calling test.
        return XTWStore::shared().detailsForURL(URL::fileURLWithPath(disk), false, false).value().mode();
    }

    // Removes the disk's record, which a clean by hand leaves it to keep it clean.
    static void forgetRecordOf(const std::string &disk)
    {
        // Does nothing when there is no record. This stops an alwaysClean record from a clean by
        // hand from staying in the shared store after the test.
        if (const std::optional<XFSDiskOrDirectory> record =
                XTWStore::shared().detailsForURL(URL::fileURLWithPath(disk), false, false))
            XTWStore::shared().remove(*record);
    }

    // Lets the statistics' announcement reach the controller.
    static void deliverStatistics()
    {
        // Schedules an update and waits until it has run; the extra 50 ms gives the announcement
        // that follows time to be delivered.
        StatisticsManager::shared().scheduleUpdate();
        runEventLoopUntil([] { return !StatisticsManager::shared().updateScheduled(); });
        runEventLoopFor(50ms);
    }

    // A reference to one controller that lives across tests, which is why SetUp and TearDown set
    // and clear every override.
    MainUIController &m_controller = mainUIControllerForTests();
    const ScopedIconTheme m_iconTheme;
    // The volumes folder that SetUp registers; every test mount goes inside it.
    TemporaryDirectory m_volumes;
    // Held by shared_ptr because ProgressDisplayFactory::setCurrent takes it as well.
    const std::shared_ptr<StartedRuns> m_runs = std::make_shared<StartedRuns>();
    std::size_t m_enginesBefore = 0;
};
}

// A clock fixed at noon on 14 May fixes "now", so each last-cleaned date gets a known day word.
TEST(StatusMenuItemViewControllerTest, RowTextsSayWhatWasCleanedAndWhen)
{
    TemporaryDirectory folder;
    const URL volumeURL = URL::fileURLWithPath(folder.path());
    const QString name = QString::fromStdString(volumeURL.displayName());
    const CalendarClock clock([] { return localTime(2026, 5, 14, 12, 0); }, QTimeZone::systemTimeZone());
    auto details = std::make_shared<VolumeMetaDataStatistics>(volumeURL);

    StatusMenuItemViewController row;
    row.setCalendarClock(clock);
    row.setDetails(details);
    // Reads the details into the labels. It is called again after the details change, since
    // changing them alone does not update the row.
    row.setupWithDetailsForPath(volumeURL);
    EXPECT_EQ(row.volumeName()->text(), name);
    EXPECT_EQ(row.dsStoreAppleDoubleStatsText()->text(), "The disk has not been cleaned.");
    EXPECT_EQ(row.cleanButton()->text(), "Clean");

    const Date today = dateOf(localTime(2026, 5, 14, 10, 15, 30));
    details->setNumberOfItemsDeleted(12);
    details->setLastCleaned(today);
    details->setLastFolderCleanedName("Photos");
    row.setupWithDetailsForPath(volumeURL);
    // The count follows the name once something was deleted: 12 deletions give "<name>: 12 items
    // cleaned."
    EXPECT_EQ(row.volumeName()->text(), name + ": 12 items cleaned.");
    EXPECT_EQ(row.dsStoreAppleDoubleStatsText()->text().toStdString(),
              "Last cleaned: \"Photos\".  Today,  " + mediumTime(today) + ".");
    // The plain title is the two labels joined by a newline; the text-tray test expects it as the
    // title entry's text.
    EXPECT_EQ(row.plainTitle(), row.volumeName()->text() + "\n" + row.dsStoreAppleDoubleStatsText()->text());

    // The volume itself as the last folder is not named again.
    details->setLastFolderCleanedName(name.toStdString());
    EXPECT_EQ(StatusMenuItemViewController::lastCleanedText(*details, name, clock).toStdString(),
              "Today,  " + mediumTime(today) + ".");

    // One minute before midnight of the day before noon on the 14th is still "Yesterday"; the day
    // word goes by calendar day, not by hours past.
    const Date lateYesterday = dateOf(localTime(2026, 5, 13, 23, 59));
    details->setLastCleaned(lateYesterday);
    EXPECT_EQ(StatusMenuItemViewController::lastCleanedText(*details, name, clock).toStdString(),
              "Yesterday,  " + mediumTime(lateYesterday) + ".");

    const Date tomorrow = dateOf(localTime(2026, 5, 15, 0, 30));
    details->setLastCleaned(tomorrow);
    EXPECT_EQ(StatusMenuItemViewController::lastCleanedText(*details, name, clock).toStdString(),
              "Tomorrow,  " + mediumTime(tomorrow) + ".");

    // More than a day away: the medium date, " at ", then the time, after the folder name.
    const Date older = dateOf(localTime(2026, 5, 1, 8, 5));
    details->setLastCleaned(older);
    details->setLastFolderCleanedName("Work");
    EXPECT_EQ(StatusMenuItemViewController::lastCleanedText(*details, name, clock).toStdString(),
              "Last cleaned: \"Work\".  "
                  + DateFormatter(DateFormatter::Style::Medium, DateFormatter::Style::None).stringFromDate(older)
                  + " at " + mediumTime(older) + ".");

    // Sized to its hint, so the screenshot is not of an empty widget.
    row.view()->resize(row.view()->sizeHint());
    EXPECT_FALSE(saveScreenshot(row.view(), "status-menu-row").empty());
}

TEST(StatusMenuItemViewControllerTest, RowTextsFollowTheTimeZoneInForce)
{
    const QTimeZone berlin("Europe/Berlin");
    const QTimeZone newYork("America/New_York");
    if (!berlin.isValid() || !newYork.isValid())
        GTEST_SKIP() << "the time zone database is not installed";
    // TZ is set for this scope, so the system zone starts as Berlin whatever the machine uses.
    const EnvironmentOverride startedIn("TZ", "Europe/Berlin");
    // The system's calendar, at a moment of the test's choosing.
    const CalendarClock system;
    // Now stays fixed at noon Berlin time, but the zone is asked of the system clock on every
    // call, so a later change of TZ moves the day that "now" falls on.
    const CalendarClock clock([] { return QDateTime(QDate(2026, 5, 14), QTime(12, 0), QTimeZone("Europe/Berlin")); },
                              [&system] { return system.timeZone(); });
    VolumeMetaDataStatistics details(URL::fileURLWithPath("/"));
    // 02:00 Berlin summer time is 00:00 UTC, which is 20:00 on 13 May in New York. Noon in Berlin
    // is 06:00 on 14 May there, so the same clean becomes "Yesterday" after the move.
    const Date lastCleaned = dateOf(QDateTime(QDate(2026, 5, 14), QTime(2, 0), berlin));
    details.setLastCleaned(lastCleaned);
    // The time of the clean as printed in a named zone, to build each expected string.
    const auto timeIn = [&lastCleaned](const char *zone) {
        using Style = DateFormatter::Style;
        return DateFormatter(Style::None, Style::Medium, zone).stringFromDate(lastCleaned);
    };
    const std::string inBerlin = timeIn("Europe/Berlin");
    EXPECT_EQ(StatusMenuItemViewController::lastCleanedText(details, "Disk", clock).toStdString(),
              "Today,  " + inBerlin + ".");

    // Moved to New York while Tarnwick runs: it was the evening before there.
    const EnvironmentOverride movedTo("TZ", "America/New_York");
    // The inner override changes TZ while the clock object lives; the system clock reports the new
    // zone on the next call.
    EXPECT_EQ(system.timeZone(), newYork);
    const std::string inNewYork = timeIn("America/New_York");
    EXPECT_NE(inNewYork, inBerlin);
    EXPECT_EQ(StatusMenuItemViewController::lastCleanedText(details, "Disk", clock).toStdString(),
              "Yesterday,  " + inNewYork + ".");
}

TEST_F(MainUIControllerStatusItemTest, RowsStayAsTheyAreWhileTheMenuIsOpenAndFollowWhenItCloses)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting a ramfs needs root";
    // A ramfs disk counts as a foreign volume and gets a row. The tmpfs disk below is the system's
    // own kind and gets none.
    const std::string disk = volume("RAMDISK");
    const ScopedMount ramfs("ramfs", disk);
    ASSERT_TRUE(ramfs.isMounted()) << ramfs.failure();
    const std::string nativeDisk = volume("TMPDISK");
    const ScopedMount tmpfs("tmpfs", nativeDisk);
    ASSERT_TRUE(tmpfs.isMounted()) << tmpfs.failure();

    m_controller.statisticsManagerUpdate();
    StatusMenuItemViewController *row = rowFor(disk);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->volumeName()->text(), "RAMDISK");
    EXPECT_EQ(row->dsStoreAppleDoubleStatsText()->text(), "The disk has not been cleaned.");
    EXPECT_GE(menuIndexOf(row), 0);
    // The rows stand above the separator that opens the fixed commands.
    EXPECT_LT(menuIndexOf(row), firstSeparatorIndex()) << "rows stand above the fixed commands";
    // A Linux disk format counts as the system's own, as "/" does: neither gets a row.
    EXPECT_EQ(rowFor(nativeDisk), nullptr);
    EXPECT_EQ(rowFor("/"), nullptr);
    const QList<QAction *> items = m_controller.statusItems()->actions();
    EXPECT_EQ(items.last()->text(), "Quit Tarnwick") << "the fixed commands stay";

    QMenu *menu = m_controller.statusItems();
    // Opens the menu, which freezes its rows until it closes.
    menu->popup(QPoint(40, 40));
    ASSERT_TRUE(runEventLoopUntil([this] { return m_controller.statusMenuIsVisible(); }));
    EXPECT_FALSE(saveScreenshot(menu, "status-menu-open").empty());

    // Records one deletion in the "Photos" folder on the disk.
    StatisticsManager::shared().volumeItemFor(URL::fileURLWithPath(disk))->update("Photos");
    deliverStatistics();
    // The same row object, text unchanged, proves no rebuild happened while the menu was open.
    ASSERT_EQ(rowFor(disk), row) << "an open menu is never changed";
    EXPECT_EQ(row->volumeName()->text(), "RAMDISK");

    // The QPointer turns null when the row is deleted, which shows the closing menu made new rows.
    const QPointer<StatusMenuItemViewController> shownWhileOpen = row;
    menu->hide();
    ASSERT_TRUE(runEventLoopUntil([&] { return shownWhileOpen.isNull() && rowFor(disk); }));
    StatusMenuItemViewController *updated = rowFor(disk);
    // One update counted one item, and the count is not made singular.
    EXPECT_EQ(updated->volumeName()->text(), "RAMDISK: 1 items cleaned.");
    EXPECT_TRUE(updated->dsStoreAppleDoubleStatsText()->text().startsWith("Last cleaned: \"Photos\".  Today,  "))
        << updated->dsStoreAppleDoubleStatsText()->text().toStdString();

    menu->popup(QPoint(40, 40));
    ASSERT_TRUE(runEventLoopUntil([this] { return m_controller.statusMenuIsVisible(); }));
    // The disk's icon may arrive after the row is made, so its pixmap is waited for.
    EXPECT_TRUE(runEventLoopUntil([&] {
        const StatusMenuItemViewController *shown = rowFor(disk);
        const QLabel *icon = shown ? shown->icon() : nullptr;
        return icon && !icon->pixmap().isNull();
    })) << "the disk's icon";
    EXPECT_FALSE(saveScreenshot(menu, "status-menu-after-a-clean").empty());
    menu->hide();
}

TEST_F(MainUIControllerStatusItemTest, ANetworkVolumeGetsARowOnlyOnceSomethingWasDeletedOnIt)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting needs root";
    const std::string share = volume("SHARE");
    // A ramfs mounted from a network-looking source, which the volume facts count as a server.
    const ScopedMount server("ramfs", share, "fileserver:/export", "");
    ASSERT_TRUE(server.isMounted());
    TWVolumeInfo facts;
    // Zero means the volume facts were read.
    ASSERT_EQ(CFUGetVolumeInfo(share, &facts), 0);
    ASSERT_TRUE(facts.isServer());

    m_controller.statisticsManagerUpdate();
    // A server volume with nothing deleted on it gets no row.
    EXPECT_EQ(rowFor(share), nullptr);

    StatisticsManager::shared().volumeItemFor(URL::fileURLWithPath(share))->update("Projects");
    deliverStatistics();
    ASSERT_TRUE(runEventLoopUntil([&] { return rowFor(share) != nullptr; }));
    StatusMenuItemViewController *row = rowFor(share);
    EXPECT_EQ(row->volumeName()->text(), "SHARE: 1 items cleaned.");
}

TEST_F(MainUIControllerStatusItemTest, CleanOnARowCleansThatVolume)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting a ramfs needs root";
    const std::string disk = volume("CLEANDISK");
    const ScopedMount ramfs("ramfs", disk);
    ASSERT_TRUE(ramfs.isMounted()) << ramfs.failure();
    fs::create_directories(disk + "/Documents");
    writeFile(disk + "/.DS_Store", "x");
    writeFile(disk + "/Documents/.DS_Store", "x");
    writeFile(disk + "/Documents/report.txt", "kept");
    // A disk the user said not to clean.
    ASSERT_TRUE(XTWStore::shared().addDetailsForVolumeAtPath(disk, XFSDiskOrDirectory::CleanMode::ignore));

    m_controller.statisticsManagerUpdate();
    QPointer<StatusMenuItemViewController> row = rowFor(disk);
    ASSERT_FALSE(row.isNull());
    QMenu *menu = m_controller.statusItems();
    // The tray shows the rows themselves: their buttons, and no entry besides.
    EXPECT_EQ(firstSeparatorIndex(), static_cast<int>(m_controller.statusMenuItemViewControllers().size()));
    EXPECT_EQ(cleanEntriesOf(*menu), 0);
    menu->popup(QPoint(40, 40));
    ASSERT_TRUE(runEventLoopUntil([this] { return m_controller.statusMenuIsVisible(); }));

    // The row's text and icon are no command.
    for (QWidget *text : std::initializer_list<QWidget *>{row->volumeName(), row->dsStoreAppleDoubleStatsText(),
                                                          row->icon(), row->view()}) {
        QTest::mouseClick(text, Qt::LeftButton);
        QTest::mouseDClick(text, Qt::LeftButton);
    }
    EXPECT_TRUE(menu->isVisible()) << "the text chose nothing";
    EXPECT_FALSE(saveScreenshot(menu, "status-menu-row-text-clicked").empty());
    // Nor is the row chosen from the keyboard. A key that chooses an item closes the menu, whose
    // rows are then made again.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        row = rowFor(disk);
        ASSERT_FALSE(row.isNull());
        if (!menu->isVisible())
            menu->popup(QPoint(40, 40));
        ASSERT_TRUE(runEventLoopUntil([this] { return m_controller.statusMenuIsVisible(); }));
        ASSERT_TRUE(highlightFromTheKeyboard(row)) << key;
        QTest::keyClick(menu, key);
    }
    // Waits until any clean those clicks or keys might have asked for would have started.
    ASSERT_TRUE(commandsGivenByNowHaveStartedTheirCleans());
    EXPECT_TRUE(m_runs->roots.empty()) << "no clean started";
    EXPECT_TRUE(fileExists(disk + "/.DS_Store"));
    EXPECT_TRUE(fileExists(disk + "/Documents/.DS_Store"));
    EXPECT_EQ(modeOf(disk), XFSDiskOrDirectory::CleanMode::ignore) << "the disk stays one not to clean";

    if (!menu->isVisible())
        menu->popup(QPoint(40, 40));
    ASSERT_TRUE(runEventLoopUntil([this] { return m_controller.statusMenuIsVisible(); }));
    row = rowFor(disk);
    ASSERT_FALSE(row.isNull());
    // The button closes the menu first, then cleans the disk and marks it alwaysClean.
    QTest::mouseClick(row->cleanButton(), Qt::LeftButton);
    EXPECT_TRUE(runEventLoopUntil([menu] { return !menu->isVisible(); })) << "the menu closes first";
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(disk + "/.DS_Store") && !fileExists(disk + "/Documents/.DS_Store"); }));
    // A clean the row's text or keys had asked for would have started before this one.
    EXPECT_EQ(m_runs->roots, std::vector<std::string>{disk}) << "the button's clean, and no other";
    EXPECT_TRUE(fileExists(disk + "/Documents/report.txt"));
    EXPECT_EQ(modeOf(disk), XFSDiskOrDirectory::CleanMode::alwaysClean) << "the user's own clean keeps the disk clean";

    forgetRecordOf(disk);
}

TEST_F(MainUIControllerStatusItemTest, ATrayThatShowsTheMenuAsTextOffersEachRowsCleanAsAnEntry)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting a ramfs needs root";
    const std::string disk = volume("TEXTDISK");
    const ScopedMount ramfs("ramfs", disk);
    ASSERT_TRUE(ramfs.isMounted()) << ramfs.failure();
    writeFile(disk + "/.DS_Store", "x");
    ASSERT_TRUE(XTWStore::shared().addDetailsForVolumeAtPath(disk, XFSDiskOrDirectory::CleanMode::ignore));

    // A StatusNotifier host draws the menu from the items' texts.
    StatusNotifierHost::setRegisteredForTesting(true);
    m_controller.statisticsManagerUpdate();
    QMenu *menu = m_controller.statusItems();
    // The row's title, or the item after it, in the rows as they are now: a change of the
    // statistics makes them again.
    const auto itemOfTheRow = [&](int after) -> QAction * {
        const StatusMenuItemViewController *row = rowFor(disk);
        const int index = row ? menuIndexOf(row) : -1;
        return index < 0 ? nullptr : menu->actions().value(index + after);
    };
    const StatusMenuItemViewController *row = rowFor(disk);
    ASSERT_NE(row, nullptr);
    QAction *title = itemOfTheRow(0);
    QAction *clean = itemOfTheRow(1);
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ(title->text(), row->plainTitle());
    EXPECT_EQ(clean->text(), "Clean");
    EXPECT_TRUE(clean->isEnabled());
    // Two items per row: with 2 rows, the separator is at index 4.
    EXPECT_EQ(firstSeparatorIndex(), 2 * static_cast<int>(m_controller.statusMenuItemViewControllers().size()))
        << "every row, then its entry";
    // What such a tray shows.
    QMenu asText;
    // Builds a plain menu from the texts alone, to show what such a tray would draw.
    for (const QString &text : textsOf(*menu)) {
        if (text == QLatin1String("---"))
            asText.addSeparator();
        else
            asText.addAction(text);
    }
    asText.popup(QPoint(40, 40));
    ASSERT_TRUE(runEventLoopUntil([&asText] { return asText.isVisible(); }));
    EXPECT_FALSE(saveScreenshot(&asText, "status-menu-as-text").empty());
    asText.hide();

    // The title is no command.
    ASSERT_NE(itemOfTheRow(0), nullptr);
    // Triggering the title must start nothing; the wait below gives a command time to reach its
    // run if it had one.
    itemOfTheRow(0)->trigger();
    ASSERT_TRUE(commandsGivenByNowHaveStartedTheirCleans());
    EXPECT_TRUE(m_runs->roots.empty()) << "no clean started";
    EXPECT_TRUE(fileExists(disk + "/.DS_Store"));
    EXPECT_EQ(modeOf(disk), XFSDiskOrDirectory::CleanMode::ignore);

    ASSERT_NE(itemOfTheRow(1), nullptr);
    ASSERT_EQ(itemOfTheRow(1)->text(), "Clean");
    // The entry cleans this disk and marks it alwaysClean, as the row's button does.
    itemOfTheRow(1)->trigger();
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(disk + "/.DS_Store"); }));
    EXPECT_EQ(m_runs->roots, std::vector<std::string>{disk}) << "the entry's clean, and no other";
    EXPECT_EQ(modeOf(disk), XFSDiskOrDirectory::CleanMode::alwaysClean) << "the user's own clean keeps the disk clean";

    // A click on the tray item opens the menu here, with the rows' own buttons: no entry besides.
    ASSERT_TRUE(runEventLoopUntil([&] { return rowFor(disk) && rowFor(disk)->volumeName()->text() != "TEXTDISK"; }))
        << "the clean's count reached the rows";
    // Emitting activated as a click on the tray item opens the menu here.
    emit m_controller.statusMenu()->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(runEventLoopUntil([this] { return m_controller.statusMenuIsVisible(); }));
    EXPECT_EQ(cleanEntriesOf(*menu), 0);
    EXPECT_FALSE(saveScreenshot(menu, "status-menu-of-a-text-tray-opened-by-a-click").empty());
    menu->hide();
    ASSERT_TRUE(runEventLoopUntil([&] { return !m_controller.statusMenuIsVisible(); }));
    // The rows made when the menu closed carry one "Clean" entry each again.
    EXPECT_EQ(cleanEntriesOf(*menu),
              static_cast<long>(m_controller.statusMenuItemViewControllers().size()))
        << "the rows made as it closed have their entries again";

    forgetRecordOf(disk);
}

TEST_F(MainUIControllerStatusItemTest, TwoQuickThemeChangesRebuildTheTrayItemOnce)
{
    ASSERT_NE(m_controller.statusMenu(), nullptr) << "\"statusItemVisible\" is on from the first start";
    EXPECT_EQ(m_controller.statusMenu()->objectName(), QLatin1String("statusMenu"));
    const QPointer<QSystemTrayIcon> before = m_controller.statusMenu();
    const QPalette original = QApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));

    // Two palette changes back to back, both within the controller's wait before it rebuilds the
    // tray item.
    QApplication::setPalette(dark);
    QApplication::setPalette(original);
    EXPECT_EQ(before, m_controller.statusMenu()) << "the rebuild waits a tenth of a second";
    // The old tray icon is deleted when the one rebuild happens.
    ASSERT_TRUE(runEventLoopUntil([&before] { return before.isNull(); }));
    const QPointer<QSystemTrayIcon> rebuilt = m_controller.statusMenu();
    ASSERT_FALSE(rebuilt.isNull());
    // Waits 400 ms, well past the tenth of a second, so a second rebuild would have shown up.
    runEventLoopFor(400ms);
    EXPECT_FALSE(rebuilt.isNull()) << "the second change did not rebuild it again";
    EXPECT_EQ(rebuilt, m_controller.statusMenu());
    // The rebuilt item still opens the same menu of rows.
    EXPECT_EQ(rebuilt->contextMenu(), m_controller.statusItems());
    EXPECT_FALSE(rebuilt->icon().isNull());
}

namespace
{
// The lightness of the drawn pixels of the tray image.
int inkLightness(const QIcon &icon)
{
    // Scans rows top to bottom for the first pixel with alpha over 200 and returns its lightness,
    // 0 to 255. It returns -1 when no pixel is drawn that solidly, so a blank image never passes
    // as dark.
    const QImage image = icon.pixmap(16, 16).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 200)
                return QColor(image.pixel(x, y)).lightness();
    return -1;
}
}

TEST_F(MainUIControllerStatusItemTest, ADarkPanelGetsTheTemplateImageInLightInk)
{
    const QPalette original = QApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
    ASSERT_NE(m_controller.statusMenu(), nullptr);
    // Under the default palette the panel counts as light, so the ink is dark.
    EXPECT_LT(inkLightness(m_controller.statusMenu()->icon()), 128) << "dark ink on a light panel";

    QApplication::setPalette(dark);
    // The ink follows the panel once the rebuild has happened, so it is waited for.
    EXPECT_TRUE(runEventLoopUntil([this] {
        return m_controller.statusMenu() && inkLightness(m_controller.statusMenu()->icon()) > 200;
    })) << "light ink on a dark panel";

    QApplication::setPalette(original);
    EXPECT_TRUE(runEventLoopUntil([this] {
        const QSystemTrayIcon *tray = m_controller.statusMenu();
        // The >= 0 check stops a blank image from passing as dark ink.
        return tray && inkLightness(tray->icon()) >= 0 && inkLightness(tray->icon()) < 128;
    }));
}

TEST_F(MainUIControllerStatusItemTest, TheTrayItemGoesWhenTurnedOffAndComesBack)
{
    UserDefaults &defaults = PreferencesSupport::standardUserDefaults();
    // The setting alone changes nothing; statisticsVisibleChanged-style notice below is what
    // applies it.
    defaults.setObject(Value(false), "statusItemVisible");
    // Applies the stored setting: off removes the tray item.
    m_controller.statusItemVisibleChanged();
    EXPECT_EQ(m_controller.statusMenu(), nullptr);
    // A rebuild reads the setting too, so it does not bring the item back.
    m_controller.rebuildStatusItem();
    EXPECT_EQ(m_controller.statusMenu(), nullptr) << "a rebuild keeps it off";

    defaults.setObject(Value(true), "statusItemVisible");
    m_controller.statusItemVisibleChanged();
    ASSERT_NE(m_controller.statusMenu(), nullptr);
    EXPECT_EQ(m_controller.statusMenu()->contextMenu(), m_controller.statusItems());
}

TEST_F(MainUIControllerStatusItemTest, ARowOfAVolumeThatWentIsDroppedAndItsCleanNeverCleansWhatIsThereNow)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting a ramfs needs root";
    const std::string disk = volume("TWSTICK");
    auto first = std::make_unique<ScopedMount>("ramfs", disk);
    ASSERT_TRUE(first->isMounted()) << first->failure();
    // Watches mounts, so an unmount or mount updates the rows without a manual rebuild.
    MountWatcher watcher;
    watcher.start();
    m_controller.statisticsManagerUpdate();
    ASSERT_NE(rowFor(disk), nullptr);
    // The user records before the stale clicks; neither click may add one.
    const std::size_t records = XTWStore::shared().userSuppliedDisksOrDirectories().size();
    QMenu *menu = m_controller.statusItems();

    // The volume goes while the menu is open, so its row stays in sight; the empty folder it
    // leaves behind holds metadata of the start-up disk.
    menu->popup(QPoint(40, 40));
    ASSERT_TRUE(runEventLoopUntil([this] { return m_controller.statusMenuIsVisible(); }));
    const QPointer<StatusMenuItemViewController> stale = rowFor(disk);
    // Unmounts while the menu is open, leaving the row in sight. The mount point is now a plain
    // folder on the start-up disk.
    first.reset();
    writeFile(disk + "/.DS_Store", "start-up disk");
    // The row's volume is gone, so its button must not clean the folder now at that path.
    stale->cleanButton()->click();
    EXPECT_TRUE(runEventLoopUntil([menu] { return !menu->isVisible(); }));
    ASSERT_TRUE(runEventLoopUntil([&] { return stale.isNull(); })) << "the closed menu drops the row";
    EXPECT_EQ(rowFor(disk), nullptr);
    // Gives a clean time to run, if one had started.
    runEventLoopFor(500ms);
    EXPECT_TRUE(fileExists(disk + "/.DS_Store")) << "the folder left behind is not cleaned";
    EXPECT_EQ(XTWStore::shared().userSuppliedDisksOrDirectories().size(), records) << "no record is made";
    // Emptied, so the second disk's file is the only one there.
    fs::remove(disk + "/.DS_Store");

    // Another disk of the same name and size mounted at the same place is another volume: a row
    // of the first one does not clean it.
    auto second = std::make_unique<ScopedMount>("ramfs", disk);
    ASSERT_TRUE(second->isMounted()) << second->failure();
    ASSERT_TRUE(runEventLoopUntil([&] { return rowFor(disk) != nullptr; })) << "a new volume gets its row";
    writeFile(disk + "/.DS_Store", "second disk");
    menu->popup(QPoint(40, 40));
    ASSERT_TRUE(runEventLoopUntil([this] { return m_controller.statusMenuIsVisible(); }));
    const QPointer<StatusMenuItemViewController> ofSecond = rowFor(disk);
    {
        // A third ramfs mounted over the second hides it; the row of the second must not clean the
        // third.
        ScopedMount third("ramfs", disk);
        ASSERT_TRUE(third.isMounted()) << third.failure();
        ofSecond->cleanButton()->click();
        runEventLoopFor(500ms);
        EXPECT_EQ(XTWStore::shared().userSuppliedDisksOrDirectories().size(), records);
    }
    // The third's unmount at the end of the scope shows the second again, with its file still
    // there.
    EXPECT_TRUE(fileExists(disk + "/.DS_Store")) << "the second disk, under the third, is untouched";
    EXPECT_TRUE(runEventLoopUntil([&] { return ofSecond.isNull(); }));

    // A row of the volume that is there now cleans it.
    m_controller.statisticsManagerUpdate();
    ASSERT_NE(rowFor(disk), nullptr);
    // A row made for the volume mounted now cleans it.
    rowFor(disk)->cleanNowAction();
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(disk + "/.DS_Store"); }));
    forgetRecordOf(disk);
    // Closes any visible top-level widget named "Progress" left by the clean, so none outlives the
    // test.
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String("Progress") && window->isVisible())
            window->close();

    // With the menu closed, the row goes as soon as its volume does.
    second.reset();
    EXPECT_TRUE(runEventLoopUntil([&] { return rowFor(disk) == nullptr; }));
}

TEST_F(MainUIControllerStatusItemTest, RowsAreRebuiltOnceForABurstOfUpdatesAndWithoutATrayOnlyWhenTheMenuOpens)
{
    if (!isRoot())
        GTEST_SKIP() << "mounting a ramfs needs root";
    const std::string disk = volume("BURSTDISK");
    const ScopedMount ramfs("ramfs", disk);
    ASSERT_TRUE(ramfs.isMounted()) << ramfs.failure();
    // The start-up's own refresh of the rows, a tiny delay after the controller woke, comes first:
    // delayed blocks run in the order of their deadlines.
    bool settled = false;
    // A 0.05 s deadline falls after the start-up refresh's tiny delay, so once this block runs
    // that refresh has too.
    GCDAdditions::performBlockAfterDelay(0.05f, [&settled] { settled = true; });
    ASSERT_TRUE(runEventLoopUntil([&settled] { return settled; }));
    m_controller.statisticsManagerUpdate();
    const QPointer<StatusMenuItemViewController> first = rowFor(disk);
    ASSERT_NE(first, nullptr);

    // Five announcements at once, all within the wait before the rebuild.
    for (int update = 0; update < 5; ++update)
        NotificationCenter::defaultCenter().post(StatisticsManager::updatedNotificationName);
    EXPECT_EQ(rowFor(disk), first) << "the rebuild waits a tenth of a second";
    // One rebuild replaces the row.
    ASSERT_TRUE(runEventLoopUntil([&] { return first.isNull(); }));
    const QPointer<StatusMenuItemViewController> rebuilt = rowFor(disk);
    ASSERT_NE(rebuilt, nullptr);
    // Well past the tenth of a second, so any second rebuild would have shown up.
    runEventLoopFor(300ms);
    ASSERT_EQ(rowFor(disk), rebuilt) << "five updates, one rebuild";

    // Without a tray nobody sees the rows: they wait for the menu to open.
    MainUIController::setSystemTrayAvailableForTesting(false);
    StatisticsManager::shared().volumeItemFor(URL::fileURLWithPath(disk))->update("Music");
    deliverStatistics();
    runEventLoopFor(300ms);
    ASSERT_EQ(rowFor(disk), rebuilt);
    EXPECT_EQ(rebuilt->volumeName()->text(), "BURSTDISK");
    QMenu *menu = m_controller.statusItems();
    // Opening the menu rebuilds the rows first, so they show the "Music" deletion.
    menu->popup(QPoint(40, 40));
    ASSERT_TRUE(runEventLoopUntil([this] { return m_controller.statusMenuIsVisible(); }));
    ASSERT_NE(rowFor(disk), nullptr);
    EXPECT_EQ(rowFor(disk)->volumeName()->text(), "BURSTDISK: 1 items cleaned.") << "the opening menu is up to date";
    menu->hide();
}

TEST(UnansweredShareRowsTest, TheTrayRowAndTheMainWindowRowSayTheShareDoesNotAnswer)
{
    UnansweredShares shares;
    if (!shares.isReady())
        GTEST_SKIP() << "no share that does not answer: " << shares.failure();
    const std::string share = shares.mount("Dead Share");
    ASSERT_FALSE(share.empty()) << shares.failure();
    // The whole test program runs again where the share is mounted, for the one test below.
    const UnansweredShares::TestRun run = shares.runTest(
        "MainUIControllerStatusItemTest.InTheNamespaceOfAShareThatDoesNotAnswer", "TARNWICK_TEST_UNANSWERED_SHARE", share);
    EXPECT_TRUE(run.passed) << run.output;
}

TEST_F(MainUIControllerStatusItemTest, InTheNamespaceOfAShareThatDoesNotAnswer)
{
    // Empty in the normal run, so the test only runs inside the process started above.
    const QByteArray share = qgetenv("TARNWICK_TEST_UNANSWERED_SHARE");
    if (share.isEmpty())
        GTEST_SKIP() << "runs in a process of its own, where a share that does not answer is mounted";
    const std::string path = share.toStdString();
    const QString name = QString::fromStdString(URL::fileURLWithPath(path).lastPathComponent());

    // The set-up's rebuild of the rows met the share and waited for it once, within the bound. Its
    // row is there and says that it does not answer.
    m_controller.statisticsManagerUpdate();
    StatusMenuItemViewController *row = rowFor(path);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->volumeName()->text(), name);
    EXPECT_EQ(row->dsStoreAppleDoubleStatsText()->text(), "The disk does not answer.");
    EXPECT_FALSE(row->cleanButton()->isEnabled());
    row->view()->resize(row->view()->sizeHint());
    EXPECT_FALSE(saveScreenshot(row->view(), "status-menu-row-not-answering").empty());

    // The share's record in the main window.
    XTWStore::shared().addDetailsForVolumeAtPath(path, XFSDiskOrDirectory::CleanMode::alwaysClean);
    m_controller.show();
    auto *list = m_controller.window()->findChild<QTreeView *>(QStringLiteral("sourceTable"));
    ASSERT_NE(list, nullptr);
    // Looks through the list's top-level rows for the share's name in column 0 and returns an
    // invalid index when none matches. It is called again each time because populateSourceTable
    // refills the model.
    const auto recordRow = [list, &name] {
        for (int index = 0; index < list->model()->rowCount(); ++index) {
            const QModelIndex candidate = list->model()->index(index, 0);
            if (candidate.data(Qt::DisplayRole).toString() == name)
                return candidate;
        }
        return QModelIndex();
    };
    ASSERT_TRUE(recordRow().isValid());
    EXPECT_EQ(recordRow().data(Qt::ToolTipRole).toString(), "The disk does not answer.");
    EXPECT_FALSE(recordRow().data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(saveScreenshot(m_controller.window(), "main-window-share-not-answering").empty());

    // Known not to answer, it is waited for no more: not by the rows, not by its record's details.
    QElapsedTimer rebuilt;
    rebuilt.start();
    m_controller.statisticsManagerUpdate();
    m_controller.populateSourceTable();
    list->selectionModel()->setCurrentIndex(recordRow(), QItemSelectionModel::ClearAndSelect);
    // Together they stay under one answer time, so none of them waited for the share.
    EXPECT_LT(rebuilt.elapsed(), MountAnswers::answerTime.count());
    ASSERT_NE(rowFor(path), nullptr);
    EXPECT_EQ(rowFor(path)->dsStoreAppleDoubleStatsText()->text(), "The disk does not answer.");
    // Hidden so the shared controller's window is not left open for the next test.
    m_controller.window()->hide();
}
