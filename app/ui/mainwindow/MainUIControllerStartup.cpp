/*
 * Starts up the main window controller. awakeFromNib runs a fixed sequence: defaults, models,
 * views and menus, saved preferences, schedule UI, status item, the disk-image warning, observers,
 * and a deferred statistics update. setUpOutlinesAndMenus creates the two NodeTreeModels and
 * routes their selectable, row-height, checkable, group and drop tests back to the controller's
 * outlineView methods. It also connects buttons and menu items that it looks up by object name.
 * registerObservers ties statistics, mount and store notifications to rebuilds of the source list,
 * status menu and details, and eventFilter handles window deactivation, theme changes and Enter on
 * the help button.
 */
#include "MainUIController.h"

#include <QApplication>
#include <QEvent>
#include <QAbstractButton>
#include <QKeyEvent>
#include <QAction>
#include <QButtonGroup>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMenu>
#include <QToolButton>
#include <QTreeView>

#include "AdvancedWindowController.h"
#include "ExamineWindowController.h"
#include "GCDAdditions.h"
#include "LaunchFlags.h"
#include "Node.h"
#include "NodeTreeModel.h"
#include "NotificationCenter.h"
#include "OperationQueue.h"
#include "PreferencesController.h"
#include "PreferencesSupport.h"
#include "SoftwareUpdater.h"
#include "SourceNodeTitleCell.h"
#include "StatisticsManager.h"
#include "TarnwickLaunchdHelper.h"
#include "TarnwickStore.h"
#include "UserDefaults.h"
#include "XTWStore.h"

void MainUIController::awakeFromNib()
{
    // Recorded before any setup step runs, so the steps below see this controller as the shared
    // instance.
    s_sharedInstance = this;
    m_window->setWindowTitle(QApplication::applicationDisplayName());
    // The defaults are written before setUpOutlinesAndMenus binds the status-menu button to
    // statusItemVisible.
    setupPreferences();
    additionalSetup();
    savePreferences();
    setupScheduledUI();
    setupScheduledCleanOptions();
    // Called once here to apply the stored value; the valueChanged connection reacts only to later
    // changes.
    statusItemVisibleChanged();
    warnIfRunningOnDiskImage();
    // Registered only after the models and views exist, because the handlers rebuild them.
    registerObservers();
    GCDAdditions::performBlockAfterTinyDelay([this] {
        statisticsManagerUpdate();
        m_window->update();
    });
    if (XTWStore::shared().needsToKeepRunning())
        TarnwickLaunchdHelper::sharedInstance().installIfNeeded();
    // After a new version is installed, the login item is removed and then added again.
    if (LaunchFlags::newVersionInstall) {
        removeLoginItem();
        addLoginItem();
    }
}

void MainUIController::setupPreferences()
{
    UserDefaults &defaults = PreferencesSupport::standardUserDefaults();
    // Only missing keys get a default of true; a stored false is left alone.
    if (!defaults.objectForKey("statusItemVisible"))
        defaults.setObject(Value(true), "statusItemVisible");
    if (!defaults.objectForKey("logDeletions"))
        defaults.setObject(Value(true), "logDeletions");
    setupPreferencesSwift();
}

void MainUIController::setupPreferencesSwift()
{
}

void MainUIController::additionalSetup()
{
    setUpOutlinesAndMenus();
    positionAdvancedButton();
    setupSourceTableMenu();
    applyShowInDock();
}

void MainUIController::setUpOutlinesAndMenus()
{
    m_preferences = new PreferencesController(this);
    m_preferences->setObjectName(QStringLiteral("preferences"));
    // The button and the statusItemVisible default are bound; only that key's changes reach
    // statusItemVisibleChanged.
    m_preferences->bind(m_showStatusMenuButton, "statusItemVisible");
    connect(m_preferences, &PreferencesController::valueChanged, this, [this](const QString &key) {
        if (key == QLatin1String("statusItemVisible"))
            statusItemVisibleChanged();
    });
    m_sparkle = new SoftwareUpdater(this);
    m_sparkle->setObjectName(QStringLiteral("sparkle"));

    // Both outlines take dragged URLs; what a drop does is the controller's.
    m_sourceController = new NodeTreeModel(this);
    m_sourceController->setObjectName(QStringLiteral("sourceController"));
    // The source model asks the controller which rows are selectable, how tall they are, and what
    // to do with drops.
    m_sourceController->setSelectableTest([this](const Node &node) { return outlineViewShouldSelectItem(node); });
    m_sourceController->setRowHeight([this](const Node &node) { return outlineViewHeightOfRowByItem(node); });
    // Any action other than Ignore counts as accepting the drop.
    m_sourceController->setDropHandlers(
        [this](const QMimeData *data) { return outlineViewValidateDrop(m_sourceTable, data) != Qt::IgnoreAction; },
        [this](const QMimeData *data) { return outlineViewAcceptDrop(m_sourceTable, data); });
    m_detailsController = new NodeTreeModel(this);
    m_detailsController->setObjectName(QStringLiteral("detailsController"));
    // The details model's checkbox and group tests also come from the controller, with the details
    // table passed in.
    m_detailsController->setCheckableTest(
        [this](const Node &node) { return outlineViewShouldTrackCell(m_detailsTable, node); });
    m_detailsController->setGroupTest([this](const Node &node) { return outlineViewIsGroupItem(node); });
    m_detailsController->setDropHandlers(
        [this](const QMimeData *data) { return outlineViewValidateDrop(m_detailsTable, data) != Qt::IgnoreAction; },
        [this](const QMimeData *data) { return outlineViewAcceptDrop(m_detailsTable, data); });
    // Both outlines take drops but never start drags. The viewport needs its own flag because
    // drops land on it, not on the view.
    for (QTreeView *outline : {m_sourceTable, m_detailsTable}) {
        outline->setAcceptDrops(true);
        outline->viewport()->setAcceptDrops(true);
        outline->setDragDropMode(QAbstractItemView::DropOnly);
        outline->setDropIndicatorShown(false);
    }
    m_sourceTable->setModel(m_sourceController);
    m_sourceTable->setItemDelegate(new SourceNodeTitleCell(m_sourceTable));
    connect(m_sourceTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainUIController::outlineViewSelectionDidChange);
    // A click on a row that cannot be selected keeps the selection it found.
    connect(m_sourceTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &, const QItemSelection &deselected) {
                QItemSelectionModel *selection = m_sourceTable->selectionModel();
                const Node *current = m_sourceController->nodeForIndex(selection->currentIndex());
                // Restores only when nothing is selected now, something was deselected, and the
                // current row refuses selection. Example: clicking a divider empties the selection
                // while the divider becomes current, so the previous row is selected again. That
                // reselect fires this handler once more, but hasSelection makes it return.
                if (selection->hasSelection() || deselected.isEmpty() || !current || outlineViewShouldSelectItem(*current))
                    return;
                selection->select(deselected, QItemSelectionModel::Select);
            });
    m_detailsTable->setModel(m_detailsController);
    // A box ticked or cleared is in force for the next clean at once, not only once another row
    // is shown: the store takes the record now (the preferences file follows, throttled).
    connect(m_detailsController, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
                if (roles.contains(Qt::CheckStateRole))
                    storeAnyChangesToFlags();
            });

    // Radio buttons get ids 0, 1 and 2 in this order; idClicked passes that id to
    // modeRadioSelectionChanged. A button not found gets no id.
    const char *modeRows[] = {"dontCleanRadio", "askRadio", "cleanRadio"};
    for (int row = 0; row < 3; ++row)
        if (auto *button = m_window->findChild<QAbstractButton *>(QLatin1String(modeRows[row])))
            m_modeSwitchRadioGroup->setId(button, row);
    connect(m_modeSwitchRadioGroup, &QButtonGroup::idClicked, this, &MainUIController::modeRadioSelectionChanged);

    // Buttons not found by name are simply not connected.
    if (auto *add = m_window->findChild<QAbstractButton *>(QStringLiteral("addFolderButton")))
        connect(add, &QAbstractButton::clicked, this, &MainUIController::addFolder);
    if (auto *remove = m_window->findChild<QAbstractButton *>(QStringLiteral("removeSourceItemButton")))
        connect(remove, &QAbstractButton::clicked, this, &MainUIController::removeSourceItem);
    connect(m_helpButton, &QAbstractButton::clicked, this, [this] { helpAction(m_helpButton); });
    // The filter turns Enter on the focused help button into a click.
    m_helpButton->installEventFilter(this);

    m_gearPopupMenuButton->setMenu(m_gearMenu);
    if (auto *advanced = m_window->findChild<QAction *>(QStringLiteral("advancedMenuItem")))
        connect(advanced, &QAction::triggered, this, [this] { advancedWindowController()->show(); });
    if (auto *examine = m_window->findChild<QAction *>(QStringLiteral("examineMenuItem")))
        connect(examine, &QAction::triggered, this, [] { examineUserAction(); });
    connectMenuItem("showInDockMenuItem", &MainUIController::showInDockUserAction);
    connectMenuItem("openAtLoginMenuItem", &MainUIController::openAtLogin);
    connectMenuItem("automaticallyCheckForUpdatesItem", &MainUIController::automaticallyCheckForUpdates);
    connectMenuItem("acknowledgmentsMenuItem", &MainUIController::showAcknowledgments);
    // Two menu items quit: this one and quitItem below.
    connectMenuItem("quitMenuItem", &MainUIController::quitAction);
    connectMenuItem("cleanUsingTarnwickItem", &MainUIController::cleanUsingTarnwickMenuAction);
    connectMenuItem("cleanUsingTarnwickAlternateItem", &MainUIController::cleanUsingTarnwickMenuActionAlternate);
    connectMenuItem("showMainWindowItem", &MainUIController::show);
    connectMenuItem("quitItem", &MainUIController::quitAction);
    for (QMenu *menu : {m_gearMenu, m_statusItems}) {
        // Each non-separator item is validated right before its menu opens, so its state matches
        // that moment.
        connect(menu, &QMenu::aboutToShow, this, [this, menu] {
            for (QAction *item : menu->actions())
                if (!item->isSeparator())
                    validateMenuItem(item);
        });
    }
    // Lets eventFilter see the window being deactivated.
    m_window->installEventFilter(this);
}

AdvancedWindowController *MainUIController::advancedWindowController()
{
    // A start that only cleans never shows the sheet: its window is not built for nothing.
    if (!m_advancedWindowController) {
        // Built once, with the main window as parent; the delegate is set only at creation.
        m_advancedWindowController = new AdvancedWindowController(m_window);
        m_advancedWindowController->setDelegate(this);
    }
    return m_advancedWindowController;
}

void MainUIController::setPreferencesContent(const std::optional<Dictionary> &generalPreferences)
{
    m_preferences->setContent(generalPreferences);
}

void MainUIController::connectMenuItem(const char *objectName, void (MainUIController::*action)())
{
    // A missing item is skipped without a warning.
    if (auto *item = m_window->findChild<QAction *>(QLatin1String(objectName)))
        connect(item, &QAction::triggered, this, action);
}

void MainUIController::registerObservers()
{
    OperationQueue *mainQueue = &OperationQueue::main();
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Observer tokens are kept in m_observers; statistics updates run on the main queue.
    m_observers.push_back(center.addObserver(StatisticsManager::updatedNotificationName, nullptr, mainQueue,
                                             [this](const Notification &) { statusMenuRowsMayHaveChanged(); }));
    // Lets eventFilter see palette and theme changes for the whole application.
    qApp->installEventFilter(this);
    // A volume that comes or goes changes the rows of the menu and the icons of the list.
    for (const char *change : {NotificationCenter::DidMountNotification, NotificationCenter::DidUnmountNotification})
        m_observers.push_back(NotificationCenter::workspaceCenter().addObserver(change, nullptr, nullptr,
                                                                                [this](const Notification &) {
                                                                                    sourceListMayHaveChanged();
                                                                                    statusMenuRowsMayHaveChanged();
                                                                                }));
    TarnwickStore::sharedInstance().listenForChanges([this](const Notification &notification) {
        const auto found = notification.userInfo.find(TarnwickStore::changedObjectKey);
        const std::string *key = found == notification.userInfo.end() ? nullptr : found->second.asString();
        // A changed object key that is a string becomes the row to select. Otherwise nullopt keeps
        // the previous selection, and nothing happens before the list's first build.
        sourceListMayHaveChanged(key ? std::optional<std::string>(*key) : std::nullopt);
    });
    TarnwickStore::sharedInstance().listenForDetailsChanges([this](const Notification &) { populateDetailsTable(); });
    // Only record changes posted by the shared XTWStore refresh the shown details.
    m_observers.push_back(center.addObserver(XTWStore::recordsDidChangeNotification, &XTWStore::shared(), mainQueue,
                                             [this](const Notification &) { shownDetailsMayHaveChanged(); }));
}

bool MainUIController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::WindowDeactivate)
        windowDidResignKey();
    if (watched == qApp && (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange))
        rebuildStatusItemNotification();
    // Enter presses the focused help button too: where the window manager takes Alt with a click
    // (to move windows), Alt+Enter is the way to the diagnostics report.
    if (watched == m_helpButton && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Auto-repeats are ignored, so holding Enter clicks once. Returning true consumes the
        // press so nothing else handles it.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
            m_helpButton->click();
            return true;
        }
    }
    // Every other event is passed on unchanged.
    return QObject::eventFilter(watched, event);
}
