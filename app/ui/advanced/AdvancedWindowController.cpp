/*
 * Fills two table models from the store, lets the user edit them in a window-modal dialog, and
 * writes them back when it finishes. show and showWithNewBlackListItem fill the white-list rows
 * from XTWStore::whiteList and the black-list rows from every record's names through setupSwift,
 * then load the three user-default controls and open the dialog. Done runs doneAdvanced, which
 * drops nameless rows and accepts. The dialog's finished signal then runs endSheet: it stores the
 * white list into the general preferences, and saveBlacklist puts the names into every built-in
 * and user record of the shared store. Rows are dictionaries under "name", "uniqueKey", "path" and
 * "folder", all read through stringEntry.
 */
#include "AdvancedWindowController.h"

#include <QActionGroup>
#include <QDialog>
#include <QHeaderView>
#include <QToolBar>

#include "ui_AdvancedWindowController.h"
#include "AdvancedWindowDelegate.h"
#include "Md5.h"
#include "NotificationCenter.h"
#include "PhysicalPath.h"
#include "PreferencesSupport.h"
#include "TWVolumeInfo.h"
#include "TarnwickStore.h"
#include "UserDefaults.h"
#include "WhiteListPattern.h"
#include "XTWStore.h"

namespace
{
// Parenting to the given object lets Qt delete each controller together with the window
// controller; the object name tells the four apart.
ArrayController *makeController(std::vector<ArrayController::Column> columns, const char *name, QObject *parent)
{
    auto *controller = new ArrayController(std::move(columns), parent);
    controller->setObjectName(QString::fromLatin1(name));
    return controller;
}
}

const std::string *AdvancedWindowController::stringEntry(const Value &row, const char *key)
{
    const Dictionary *dictionary = row.asDictionary();
    if (!dictionary)
        return nullptr;
    const auto found = dictionary->find(key);
    return found == dictionary->end() ? nullptr : found->second.asString();
}

AdvancedWindowController::AdvancedWindowController(QWidget *mainWindow)
    : QObject(mainWindow)
    , m_ui(std::make_unique<Ui::AdvancedWindowController>())
    , m_mainWindow(mainWindow)
    , m_window(new QDialog(mainWindow))
{
    setObjectName(QStringLiteral("advancedWindowController"));
    // The generated widgets exist only after setupUi, so every use of m_ui follows it.
    m_ui->setupUi(m_window);
    // A sheet: it blocks only the window it belongs to, and closing it never ends the application.
    m_window->setWindowModality(Qt::WindowModal);
    m_window->setAttribute(Qt::WA_QuitOnClose, false);

    // A row added for a chosen folder shows that folder beside its name.
    m_blacklistController = makeController(
        {{"name", QStringLiteral("Name"), true}, {"path", QStringLiteral("Folder"), false}}, "blacklistController", this);
    m_whitelistFolders = makeController({{"folder", QStringLiteral("Folder"), false}}, "whitelistFolders", this);
    m_tabTableController = makeController({}, "tabTableController", this);
    m_advancedSpotlightArrayController = makeController({}, "advancedSpotlightArrayController", this);
    m_ui->blackListTable->setModel(m_blacklistController);
    m_ui->blackListTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_ui->whiteListTable->setModel(m_whitelistFolders);

    // A QActionGroup is exclusive by default, so checking one page's toolbar action unchecks the
    // others.
    auto *pages = new QActionGroup(m_window);
    for (QAction *item : m_ui->toolbar->actions())
        pages->addAction(item);
    // Mouse and drop events on a table arrive at its viewport, not the view itself, so the filter
    // is installed there.
    m_ui->blackListTable->viewport()->installEventFilter(this);
    connectControls();
}

AdvancedWindowController::~AdvancedWindowController()
{
    // With a main window, the sheet goes with it.
    if (!m_mainWindow)
        delete m_window;
}

QDialog *AdvancedWindowController::window() const
{
    return m_window;
}

QStackedWidget *AdvancedWindowController::tabView() const
{
    return m_ui->tabView;
}

QWidget *AdvancedWindowController::advancedSpotlightContainerView() const
{
    return m_ui->advancedSpotlightContainerView;
}

QTableView *AdvancedWindowController::blackListTable() const
{
    return m_ui->blackListTable;
}

void AdvancedWindowController::connectControls()
{
    // finished is emitted on accept, on reject and on Escape alike, so endSheet saves the lists
    // however the dialog closes.
    connect(m_window, &QDialog::finished, this, &AdvancedWindowController::endSheet);
    connect(m_ui->toolbar, &QToolBar::actionTriggered, this, &AdvancedWindowController::toolbarItemSelected);
    connect(m_ui->doneButton, &QPushButton::clicked, this, &AdvancedWindowController::doneAdvanced);
    connect(m_ui->addWhitelistFolderButton, &QPushButton::clicked, this, &AdvancedWindowController::addWhitelistFolder);
    connect(m_ui->removeWhitelistFolderButton, &QPushButton::clicked, this,
            [this] { removeSelectedRows(m_ui->whiteListTable, m_whitelistFolders); });
    connect(m_ui->addBlacklistItemButton, &QPushButton::clicked, this, &AdvancedWindowController::addBlacklistItem);
    connect(m_ui->addBlacklistItemForDiskButton, &QPushButton::clicked, this,
            &AdvancedWindowController::addBlacklistItemForDisk);
    connect(m_ui->removeBlacklistItemButton, &QPushButton::clicked, this,
            [this] { removeSelectedRows(m_ui->blackListTable, m_blacklistController); });
    connect(m_ui->chooseMacOSTypeToAddButton, &QPushButton::clicked, this,
            &AdvancedWindowController::chooseMacOSTypeToAdd);
    connect(m_ui->chooseExtensionToAddButton, &QPushButton::clicked, this,
            &AdvancedWindowController::chooseExtensionToAdd);
    // The check box and the two fields show and write their user defaults directly.
    connect(m_ui->detailedLoggingCheckbox, &QCheckBox::clicked, this, [this](bool checked) {
        PreferencesSupport::standardUserDefaults().setObject(Value(checked), "detailedLogging");
        toggleDetailedLogging();
    });
    connect(m_ui->neverDeleteMacOSTypesField, &QLineEdit::editingFinished, this,
            [this] { storeNeverDeleteField("neverDeleteMacOSTypes", m_ui->neverDeleteMacOSTypesField->text()); });
    connect(m_ui->neverDeleteFileExtensionsField, &QLineEdit::editingFinished, this, [this] {
        storeNeverDeleteField("neverDeleteFileExtensions", m_ui->neverDeleteFileExtensionsField->text());
    });
}

void AdvancedWindowController::show()
{
    // An empty name adds no row and leaves the page as it is.
    showWithNewBlackListItem("");
}

void AdvancedWindowController::showWithNewBlackListItem(const std::string &name)
{
    // Flag edits still pending in the delegate are stored before setupSwift reads the records.
    if (m_delegate)
        m_delegate->storeAnyChangesToFlags();
    setupSwift(name);
    setupToolbar();
    const QList<QAction *> items = m_ui->toolbar->actions();
    // A new name switches to the second toolbar page. setChecked alone emits no actionTriggered,
    // so toolbarItemSelected is called directly as well.
    if (!name.empty() && items.size() > 1) {
        toolbarItemSelected(items[1]);
        items[1]->setChecked(true);
    }
    showBoundValues();
    // Without a main window nothing is opened here; open() shows the dialog window-modally and
    // returns at once.
    if (m_mainWindow)
        m_window->open();
}

void AdvancedWindowController::doneAdvanced()
{
    if (!validateBlackListItems())
        m_window->accept();
}

// For example, rows [{name:"a.log"}, {path:"/x"}] become [{name:"a.log"}]; a row whose name is not
// a string is dropped too.
bool AdvancedWindowController::validateBlackListItems()
{
    Array named;
    for (const Value &row : m_blacklistController->content()) {
        if (stringEntry(row, "name"))
            named.push_back(row);
    }
    m_blacklistController->setContent(std::move(named));
    return false;
}

void AdvancedWindowController::setupSwift(const std::string &name)
{
    m_ui->blackListTable->setAcceptDrops(true);

    Array whiteList;
    for (const std::string &pattern : XTWStore::whiteList())
        whiteList.emplace_back(whiteListRow(pattern));
    m_whitelistFolders->setContent(std::move(whiteList));

    Array blackList;
    bool nameExists = false;
    for (const BlackListItem &entry : XTWStore::allBlackListItems()) {
        Dictionary row{{"name", Value(entry.name)}, {"uniqueKey", Value(entry.uniqueKey)}};
        // Only the name and its key are kept; the folder is where the name is switched on.
        if (const std::optional<std::string> folder = folderSwitchingOn(entry.uniqueKey))
            row["path"] = Value(*folder);
        blackList.emplace_back(std::move(row));
        // Only an exact match counts. If "a.log" is already listed, asking for "a.log" adds no
        // second row.
        nameExists = nameExists || entry.name == name;
    }
    if (!name.empty() && !nameExists)
        blackList.emplace_back(Dictionary{{"name", Value(name)}});
    m_blacklistController->setContent(std::move(blackList));
}

void AdvancedWindowController::endSheet()
{
    // When no general preferences can be read, the white list is not written and the delegate is
    // not refreshed, but the black list is still saved.
    std::optional<Dictionary> preferences = TarnwickStore::generalPreferences();
    if (preferences) {
        // Each entry as it was stored or added; what the row shows besides is not kept.
        Array whiteList;
        for (const Value &row : m_whitelistFolders->content()) {
            if (const std::string *pattern = stringEntry(row, "path"))
                whiteList.emplace_back(Dictionary{{"path", Value(*pattern)}});
        }
        (*preferences)["whitelistFolders"] = Value(std::move(whiteList));
    }
    saveBlacklist();
    if (!preferences)
        return;
    TarnwickStore::updateGeneralPreferences(*preferences);
    if (m_delegate)
        m_delegate->setPreferencesContent(TarnwickStore::generalPreferences());
}

void AdvancedWindowController::saveBlacklist()
{
    std::vector<BlackListItem> items;
    for (const Value &row : m_blacklistController->content()) {
        const std::string *name = stringEntry(row, "name");
        if (!name)
            continue;
        const std::string *key = stringEntry(row, "uniqueKey");
        // A row added in this sheet has no key, so it gets the MD5 of its name. Two new rows of
        // the same name therefore share one key.
        items.push_back(BlackListItem{key ? *key : md5(*name), *name});
    }

    XTWStore &store = XTWStore::shared();
    // Each record is a copy: it takes the whole list and is put back through update, which
    // schedules a save and posts the change once per record.
    for (XFSDiskOrDirectory record : store.builtInDisksOrDirectories()) {
        record.update(items);
        store.update(record);
    }
    for (XFSDiskOrDirectory record : store.userSuppliedDisksOrDirectories()) {
        record.update(items);
        store.update(record);
    }
    // This runs only after every record holds the new names, since it looks for each name among a
    // record's flags.
    switchOnNamesAddedForFolders();
    NotificationCenter::defaultCenter().post(TarnwickStore::detailsDidChangeNotification);
}

void AdvancedWindowController::switchOnNamesAddedForFolders()
{
    XTWStore &store = XTWStore::shared();
    for (const Value &row : m_blacklistController->content()) {
        const std::string *name = stringEntry(row, "name");
        const std::string *folder = stringEntry(row, "path");
        // A row with a key was loaded: its name is already where it stood.
        if (!name || !folder || stringEntry(row, "uniqueKey"))
            continue;
        // The record is read again from the store, so it already holds the names just written.
        std::optional<XFSDiskOrDirectory> record = recordOfFolder(*folder);
        if (!record)
            continue;
        for (const XFSDetailsFlagItem &item : record->detailsFlags()) {
            if (item.type() == XFSDetailsFlagItem::ItemType::blacklist && item.fsName() == *name) {
                record->updateFlags({item.withEnabled(true).withEditable(true)});
                store.update(*record);
                // Only the first flag of that name is switched on and stored.
                break;
            }
        }
    }
}

Dictionary AdvancedWindowController::whiteListRow(const std::string &pattern)
{
    std::string shown = pattern;
    // When folderOf yields F and realFolderOf yields R, the row shows "F → R". A pattern with no
    // folder, such as a wildcard, is shown as it stands.
    if (const std::optional<std::string> folder = WhiteListPattern::folderOf(pattern)) {
        shown = *folder;
        if (const std::optional<std::string> real = WhiteListPattern::realFolderOf(pattern))
            shown += " \u2192 " + *real;
    }
    return Dictionary{{"path", Value(pattern)}, {"folder", Value(shown)}};
}

std::optional<XFSDiskOrDirectory> AdvancedWindowController::recordOfFolder(const std::string &folder)
{
    // The folder as the kernel names it, matched against each record's path as stored and as
    // resolved: a folder chosen through a link or "..", or a record stored through one, is found.
    const std::string real = physicalPath(folder).value_or(folder);
    // The disk key of the resolved path is compared as well, so a record made for the same path on
    // another disk does not match.
    const std::string diskKey = TWKeyForDisk(real);
    for (const XFSDiskOrDirectory &record : XTWStore::shared().userSuppliedDisksOrDirectories()) {
        if (record.hasPath(real) && record.uniqueDiskKey() == diskKey)
            return record;
    }
    return std::nullopt;
}

std::optional<std::string> AdvancedWindowController::folderSwitchingOn(const std::string &uniqueKey)
{
    const auto switchesOn = [&uniqueKey](const XFSDiskOrDirectory &record) {
        const std::optional<XFSDetailsFlagItem> item = record.findFlag(uniqueKey);
        return item && item->type() == XFSDetailsFlagItem::ItemType::blacklist && item->enabled();
    };
    const XTWStore &store = XTWStore::shared();
    // A name switched on in a built-in record holds for whole disks, so it is tied to no single
    // folder.
    for (const XFSDiskOrDirectory &builtIn : store.builtInDisksOrDirectories()) {
        if (switchesOn(builtIn))
            return std::nullopt;
    }
    std::optional<std::string> folder;
    for (const XFSDiskOrDirectory &record : store.userSuppliedDisksOrDirectories()) {
        if (!switchesOn(record))
            continue;
        // For example, a name on only in /A gives "/A". On in both /A and /B, or in a record with
        // an empty path, it gives none.
        if (folder || record.path().empty())
            return std::nullopt;
        folder = record.path();
    }
    return folder;
}

void AdvancedWindowController::showBoundValues()
{
    UserDefaults &defaults = PreferencesSupport::standardUserDefaults();
    m_ui->detailedLoggingCheckbox->setChecked(defaults.boolForKey("detailedLogging"));
    m_ui->neverDeleteMacOSTypesField->setText(
        QString::fromStdString(defaults.stringForKey("neverDeleteMacOSTypes").value_or("")));
    m_ui->neverDeleteFileExtensionsField->setText(
        QString::fromStdString(defaults.stringForKey("neverDeleteFileExtensions").value_or("")));
}

void AdvancedWindowController::removeSelectedRows(QTableView *table, ArrayController *controller)
{
    std::vector<int> rows;
    // All selected row numbers are gathered before any row is removed, since removing a row
    // renumbers those below it.
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows.push_back(index.row());
    controller->removeObjectsAtIndexes(std::move(rows));
}
