/*
 * Tests the main window's details pane through the MainWindowTest fixture: the two-group checklist
 * and its order, the captions and mode radios for the selected record, a cleared flag that
 * persists across a record switch and a reload, a check-box click reaching the store and the next
 * clean, group expansion kept across record switches, and a mode change taking effect in a
 * background watcher. Helpers find a leaf row by its title, click a radio's circle or a row's
 * check box where the style draws it, and read a flag from the store or from a record.
 */
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCollator>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QTest>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include <map>
#include <optional>

#include "MainUIController.h"
#include "MainWindowFixture.h"
#include "PreferencesSupport.h"
#include "Screenshot.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "XEngine.h"
#include "XEngineFSEvents.h"
#include "XTWStore.h"

namespace
{
// Walks a two-level model, groups at the top and leaves under them, column 0 only; gives an
// invalid index when no leaf has the title, which callers check with isValid.
QModelIndex leafIndex(QTreeView *table, const QString &title)
{
    const QAbstractItemModel *model = table->model();
    for (int group = 0; group < model->rowCount(); ++group) {
        const QModelIndex parent = model->index(group, 0);
        for (int row = 0; row < model->rowCount(parent); ++row)
            if (model->index(row, 0, parent).data().toString() == title)
                return model->index(row, 0, parent);
    }
    return {};
}

// A click on the radio's circle (the row is wider than what takes clicks).
void clickRadio(QAbstractButton *radio)
{
    // x = 8 at mid-height lands on the circle; a click beyond the caption may not toggle the
    // button.
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
}

const std::string dsStoreTitle = "Finder .DS_Store files";

// False when the store has no record for the key; a record without the item is a non-fatal failure
// that also returns false.
bool storedEnabled(const std::string &storageKey, const std::string &displayName)
{
    const std::optional<XFSDiskOrDirectory> record = XTWStore::shared().diskOrDirectoryDetailsForKey(storageKey);
    if (!record)
        return false;
    for (const XFSDetailsFlagItem &item : record->detailsFlags())
        if (item.displayName() == displayName)
            return item.enabled();
    ADD_FAILURE() << displayName;
    return false;
}
}

TEST_F(MainWindowTest, ChecklistHasTwoGroupsSortedBySortGroupThenByTheLocalesCollation)
{
    // The collation checks below assume English rules; the default is set back to the C locale at
    // the end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    selectSourceRow(0);
    controller().populateDetailsTable();
    QTreeView *table = detailsTable();
    const QAbstractItemModel *model = table->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("Items to Delete"));
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("Options"));
    // Group rows have no checkbox; their leaves have one each.
    EXPECT_FALSE(model->index(0, 0).data(Qt::CheckStateRole).isValid());
    EXPECT_FALSE(model->flags(model->index(1, 0)).testFlag(Qt::ItemIsUserCheckable));
    EXPECT_TRUE(model->index(0, 0).data(Qt::FontRole).value<QFont>().bold());

    // Keyed by display name, so a duplicate name would collapse and fail the final count check.
    std::map<QString, XFSDetailsFlagItem> shown;
    for (const XFSDetailsFlagItem &item : XTWStore::shared().detailsForDisks().flagsItemsForDisplay())
        shown.emplace(QString::fromStdString(item.displayName()), item);
    QCollator collator;
    std::size_t leaves = 0;
    for (int group = 0; group < 2; ++group) {
        const std::vector<QString> titles = leafTitles(group);
        leaves += titles.size();
        for (std::size_t i = 0; i < titles.size(); ++i) {
            ASSERT_EQ(shown.count(titles[i]), 1u) << titles[i].toStdString();
            const XFSDetailsFlagItem &item = shown.at(titles[i]);
            // Group 1 ("Options") holds exactly the userOption items; group 0 holds the rest.
            EXPECT_EQ(item.type() == XFSDetailsFlagItem::ItemType::userOption, group == 1) << titles[i].toStdString();
            EXPECT_TRUE(model->index(static_cast<int>(i), 0, model->index(group, 0)).data(Qt::CheckStateRole).isValid());
            // Each adjacent pair is checked: sortGroup never decreases, and within one sortGroup
            // titles follow the collator.
            if (i == 0)
                continue;
            const XFSDetailsFlagItem &previous = shown.at(titles[i - 1]);
            const int before = static_cast<int>(previous.sortGroup());
            const int now = static_cast<int>(item.sortGroup());
            EXPECT_LE(before, now) << titles[i].toStdString();
            if (before == now) {
                EXPECT_LE(collator.compare(titles[i - 1], titles[i]), 0) << titles[i].toStdString();
            }
        }
    }
    // Every item for display appears as exactly one leaf.
    EXPECT_EQ(leaves, shown.size());
    // The Windows kinds follow the Mac ones.
    const std::vector<QString> toDelete = leafTitles(0);
    const auto thumbs = std::find(toDelete.begin(), toDelete.end(), QStringLiteral("Windows Thumbs.db files"));
    const auto dsStore = std::find(toDelete.begin(), toDelete.end(), QString::fromStdString(dsStoreTitle));
    ASSERT_NE(thumbs, toDelete.end());
    ASSERT_NE(dsStore, toDelete.end());
    EXPECT_LT(dsStore, thumbs);
    // In English a lower-case name sorts among the capitalised ones by its letters.
    const auto desktopIni = std::find(toDelete.begin(), toDelete.end(), QStringLiteral("Windows desktop.ini files"));
    // The collator compares letters first, so "desktop.ini" comes before "Thumbs.db"; a plain
    // code-unit comparison would put the capital T first.
    EXPECT_LT(desktopIni, thumbs);
    QLocale::setDefault(QLocale::c());
}

TEST_F(MainWindowTest, CaptionsNameTheRecordAndTheAskRowIsOnlyForBuiltIns)
{
    // Button ids equal CleanMode values, as the check against the disks record's mode shows; id 1
    // is the ask button.
    auto *group = outlet<QButtonGroup>("modeSwitchRadioGroup");
    auto *ask = outlet<QLabel>("textForAskRadioCaption");
    selectSourceRow(0);
    EXPECT_EQ(outlet<QLabel>("textForDontCleanRadioCaption")->text(), QStringLiteral("Tarnwick will ignore non Mac disks."));
    EXPECT_EQ(ask->text(), QStringLiteral("Tarnwick will prompt you when non Mac disks appear."));
    EXPECT_EQ(outlet<QLabel>("textForCleanRadioCaption")->text(),
              QStringLiteral("Tarnwick will keep non Mac disks free of metadata."));
    // Rows 0 and 1 are built-in records, for which the ask choice is open.
    EXPECT_TRUE(group->button(1)->isEnabled());
    EXPECT_TRUE(ask->isEnabled());
    EXPECT_EQ(group->checkedId(), static_cast<int>(XTWStore::shared().detailsForDisks().mode()));

    selectSourceRow(1);
    EXPECT_EQ(outlet<QLabel>("textForDontCleanRadioCaption")->text(), QStringLiteral("Tarnwick will ignore network disks."));

    // For a user folder the captions quote its name, the ask row is disabled and the folder starts
    // at id 2.
    addFolderQuietly(makeFolder("Music"));
    EXPECT_EQ(outlet<QLabel>("textForDontCleanRadioCaption")->text(), QStringLiteral("Tarnwick will ignore \"Music\"."));
    EXPECT_EQ(outlet<QLabel>("textForCleanRadioCaption")->text(),
              QStringLiteral("Tarnwick will keep \"Music\" free of metadata."));
    EXPECT_FALSE(group->button(1)->isEnabled());
    EXPECT_FALSE(ask->isEnabled());
    // The disabled caption must look different from an active one, not only refuse input.
    EXPECT_NE(ask->palette().color(QPalette::Disabled, QPalette::WindowText),
              ask->palette().color(QPalette::Active, QPalette::WindowText));
    EXPECT_EQ(group->checkedId(), 2);
}

TEST_F(MainWindowTest, ModeChoiceIsStoredAndShowsTheChecklistOnlyForAlwaysClean)
{
    // The window is shown and exposed so the mouse clicks land on real geometry.
    controller().window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller().window()));
    selectSourceRow(1);
    auto *container = outlet<QWidget>("detailsTableContainer");

    clickRadio(outlet<QAbstractButton>("dontCleanRadio"));
    // Each radio writes the mode to the servers record at once; the checklist is hidden for ignore
    // and ask, and the table is disabled for ignore.
    EXPECT_EQ(XTWStore::shared().detailsForServers().mode(), XFSDiskOrDirectory::CleanMode::ignore);
    EXPECT_TRUE(container->isHidden());
    EXPECT_FALSE(detailsTable()->isEnabled());

    clickRadio(outlet<QAbstractButton>("askRadio"));
    EXPECT_EQ(XTWStore::shared().detailsForServers().mode(), XFSDiskOrDirectory::CleanMode::askToClean);
    EXPECT_TRUE(container->isHidden());

    clickRadio(outlet<QAbstractButton>("cleanRadio"));
    EXPECT_EQ(XTWStore::shared().detailsForServers().mode(), XFSDiskOrDirectory::CleanMode::alwaysClean);
    EXPECT_FALSE(container->isHidden());
    EXPECT_TRUE(detailsTable()->isEnabled());
    // The change is saved shortly after.
    const auto storedMode = [this] {
        const Dictionary items = env->sourceItemsOnDisk();
        const auto servers = items.find("servers");
        if (servers == items.end() || !servers->second.asDictionary())
            return std::int64_t(-1);
        const auto mode = servers->second.asDictionary()->find("mode");
        return mode != servers->second.asDictionary()->end() && mode->second.asInteger() ? *mode->second.asInteger()
                                                                                       : std::int64_t(-1);
    };
    QTRY_COMPARE(storedMode(), std::int64_t(2));
}

TEST_F(MainWindowTest, UncheckedItemSurvivesARecordSwitchAndARestart)
{
    selectSourceRow(0);
    const QModelIndex dsStore = leafIndex(detailsTable(), QString::fromStdString(dsStoreTitle));
    ASSERT_TRUE(dsStore.isValid());
    ASSERT_TRUE(storedEnabled("disks", dsStoreTitle));
    // Unchecked through the model, as a click would, without the widget.
    ASSERT_TRUE(detailsTable()->model()->setData(dsStore, Qt::Unchecked, Qt::CheckStateRole));

    // Switching rows leaves the change in the disks record only; the servers record keeps its own
    // flag.
    selectSourceRow(1);
    EXPECT_FALSE(storedEnabled("disks", dsStoreTitle));
    EXPECT_TRUE(storedEnabled("servers", dsStoreTitle));
    selectSourceRow(0);
    EXPECT_EQ(leafIndex(detailsTable(), QString::fromStdString(dsStoreTitle)).data(Qt::CheckStateRole).toInt(),
              Qt::Unchecked);

    controller().savePreferences();
    // A restart: the preferences file read afresh, the store loaded from it, the list rebuilt.
    UserDefaults::standardUserDefaults().setFilePathForTesting(env->defaultsFile());
    PreferencesSupport::registerBundleDefaults(UserDefaults::standardUserDefaults());
    XTWStore::shared().load();
    sourceTable()->selectionModel()->clearSelection();
    controller().populateDetailsTable();
    controller().populateSourceTable();
    EXPECT_FALSE(storedEnabled("disks", dsStoreTitle));
    EXPECT_EQ(leafIndex(detailsTable(), QString::fromStdString(dsStoreTitle)).data(Qt::CheckStateRole).toInt(),
              Qt::Unchecked);
}

namespace
{
// A flag missing from the record counts as off.
bool flagOn(const XFSDiskOrDirectory &record, const std::string &uniqueKey)
{
    const std::optional<XFSDetailsFlagItem> item = record.findFlag(uniqueKey);
    return item && item->enabled();
}

// Empty string when no user record has exactly this path.
std::string storageKeyOf(const std::string &path)
{
    for (const XFSDiskOrDirectory &record : XTWStore::shared().userSuppliedDisksOrDirectories())
        if (record.path() == path)
            return record.storageKey();
    return {};
}

// A click on the row's checkbox, where the style draws it.
void clickCheckBox(QTreeView *table, const QModelIndex &index)
{
    table->scrollTo(index);
    QStyleOptionViewItem option;
    option.initFrom(table->viewport());
    option.rect = table->visualRect(index);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = index.data().toString();
    const QRect box = table->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, table);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, box.center());
}
}

// The box is cleared while the folder's row stays shown; the store record governing a file inside
// the folder must reflect it at once, and the next clean keeps .DS_Store while removing Thumbs.db.
TEST_F(MainWindowTest, ABoxClearedOnTheShownRowIsInForceForTheNextCleanAtOnce)
{
    const std::string folder = makeFolder("Shared Stick");
    addFolderQuietly(folder);
    writeFile(folder + "/.DS_Store", "Bud1");
    writeFile(folder + "/Thumbs.db", "thumbs");
    QMainWindow *window = controller().window();
    window->resize(720, 480);
    window->show();
    selectSourceTitle("Shared Stick");
    detailsTable()->expandAll();
    const QModelIndex dsStore = leafIndex(detailsTable(), QString::fromStdString(dsStoreTitle));
    ASSERT_TRUE(dsStore.isValid());
    ASSERT_EQ(dsStore.data(Qt::CheckStateRole).toInt(), Qt::Checked);

    // Cleared in the window, which stays on the folder's row.
    clickCheckBox(detailsTable(), dsStore);
    ASSERT_EQ(leafIndex(detailsTable(), QString::fromStdString(dsStoreTitle)).data(Qt::CheckStateRole).toInt(),
              Qt::Unchecked);
    saveScreenshot(window, "details-box-cleared-on-the-shown-row");
    // The selection stays on the folder's record after the click.
    EXPECT_EQ(controller().lastSelectedDiskOrDirectoryKey(), storageKeyOf(folder));
    const std::optional<XFSDiskOrDirectory> governing =
        XTWStore::shared().detailsForURL(URL::fileURLWithPath(folder + "/.DS_Store"), true, true);
    ASSERT_TRUE(governing);
    EXPECT_FALSE(flagOn(*governing, "dsstore")) << "the store has the change, not only the window";
    EXPECT_TRUE(flagOn(*governing, "thumbsdb"));

    // A clean made now keeps the .DS_Store and takes the rest.
    XEngine::cleanInResponseToUserRequest({URL::fileURLWithPath(folder)}, false);
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(folder + "/Thumbs.db"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(fileExists(folder + "/.DS_Store"));
    closeProgressWindows();

    // The preferences file follows on its own, as every store update does.
    EXPECT_TRUE(runEventLoopUntil([&] {
        const Dictionary stored = env->sourceItemsOnDisk();
        const auto record = stored.find(storageKeyOf(folder));
        if (record == stored.end() || !record->second.asDictionary())
            return false;
        const std::optional<XFSDiskOrDirectory> read =
            XFSDiskOrDirectory::fromDictionary(record->first, *record->second.asDictionary());
        return read && !flagOn(*read, "dsstore");
    }));
}

// Both groups stay collapsed on first showing, for either record.
TEST_F(MainWindowTest, FirstShowingLeavesBothGroupsClosed)
{
    selectSourceRow(0);
    EXPECT_FALSE(isGroupExpanded(0));
    EXPECT_FALSE(isGroupExpanded(1));
    selectSourceRow(1);
    EXPECT_FALSE(isGroupExpanded(0));
    EXPECT_FALSE(isGroupExpanded(1));
}

TEST_F(MainWindowTest, GroupExpansionIsKeptAcrossRecordSwitches)
{
    selectSourceRow(0);
    detailsTable()->setExpanded(detailsTable()->model()->index(0, 0), true);
    detailsTable()->setExpanded(detailsTable()->model()->index(1, 0), true);
    selectSourceRow(1);
    EXPECT_TRUE(isGroupExpanded(0));
    EXPECT_TRUE(isGroupExpanded(1));

    detailsTable()->setExpanded(detailsTable()->model()->index(1, 0), false);
    selectSourceRow(0);
    EXPECT_TRUE(isGroupExpanded(0));
    EXPECT_FALSE(isGroupExpanded(1));
    // Adding a folder rebuilds the list but keeps the expansion state.
    addFolderQuietly(makeFolder("Work"));
    EXPECT_TRUE(isGroupExpanded(0));
    EXPECT_FALSE(isGroupExpanded(1));
}

// The watcher's first argument is 300 ms; the card starts as ignore, so only the kept folder is
// watched at first.
TEST_F(MainWindowTest, AModeSwitchedByTheButtonsOrByACleanByHandIsInForceInTheBackgroundAndShown)
{
    using namespace std::chrono_literals;
    using CleanMode = XFSDiskOrDirectory::CleanMode;
    const std::string card = makeFolder("Camera Card");
    const std::string kept = makeFolder("Kept");
    addFolderQuietly(kept);
    ASSERT_TRUE(XTWStore::shared().addDetailsForVolumeAtPath(card, CleanMode::ignore));
    const std::size_t enginesBefore = XEngine::activeEngines().size();
    std::optional<XEngineFSEvents> watcher(std::in_place, 300ms);
    watcher->makeThread();
    const auto watched = [&watcher](const std::string &folder) {
        const std::vector<std::string> roots = watcher->watchedRoots();
        return std::find(roots.begin(), roots.end(), folder) != roots.end();
    };
    ASSERT_TRUE(runEventLoopUntil([&] { return watched(kept); }, 20s));
    QMainWindow *window = controller().window();
    window->resize(720, 480);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    selectSourceTitle("Camera Card");
    auto *modes = outlet<QButtonGroup>("modeSwitchRadioGroup");
    auto *checklist = outlet<QWidget>("detailsTableContainer");

    clickRadio(outlet<QAbstractButton>("cleanRadio"));
    // Switched to alwaysClean, the card is watched and a new .DS_Store in it is removed in the
    // background.
    EXPECT_TRUE(madeAndCleanedInTheBackground(card + "/.DS_Store")) << "kept clean from the next change on";

    clickRadio(outlet<QAbstractButton>("dontCleanRadio"));
    // After the switch to ignore the card leaves the watched roots; a file written there, then a
    // clean seen in the kept folder and the engines back to their count, show the watcher handled
    // events after the write without touching the card.
    ASSERT_TRUE(runEventLoopUntil([&] { return !watched(card); }, 20s));
    writeFile(card + "/.DS_Store", "x");
    EXPECT_TRUE(madeAndCleanedInTheBackground(kept + "/.DS_Store"));
    ASSERT_TRUE(runEventLoopUntil([&] { return XEngine::activeEngines().size() == enginesBefore; }, 20s));
    EXPECT_TRUE(fileExists(card + "/.DS_Store")) << "switched away, no longer cleaned";
    ASSERT_EQ(modes->checkedId(), static_cast<int>(CleanMode::ignore));

    // A clean by hand switches the shown "Don't Clean" folder to always clean: the pane says so
    // while the row stays selected, and the folder is kept clean from then on.
    XEngine::cleanInResponseToUserRequest({URL::fileURLWithPath(card)}, false);
    EXPECT_TRUE(runEventLoopUntil([&] {
        return modes->checkedId() == static_cast<int>(CleanMode::alwaysClean) && checklist->isVisible();
    }));
    EXPECT_TRUE(runEventLoopUntil([&] { return !fileExists(card + "/.DS_Store"); }, 30s));
    closeProgressWindows();
    window->raise();
    saveScreenshot(window, "details-mode-after-a-clean-by-hand");
    EXPECT_EQ(controller().lastSelectedDiskOrDirectoryKey(), storageKeyOf(card));
    EXPECT_TRUE(madeAndCleanedInTheBackground(card + "/.DS_Store"));
    // The watcher is destroyed, and the test waits for the engine count to return to where it
    // started.
    watcher.reset();
    EXPECT_TRUE(runEventLoopUntil([&] { return XEngine::activeEngines().size() == enginesBefore; }, 20s));
}
