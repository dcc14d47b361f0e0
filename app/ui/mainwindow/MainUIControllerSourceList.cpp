/*
 * Builds and runs the main window's source list: the built-in disks, then a divider, the schedule
 * row and another divider, then the user's folders sorted by name. populateSourceTable rebuilds
 * the list model from the shared store, restores the selection by record key, and refreshes the
 * details. A change of selection switches between the schedule view and the details view. Folders
 * come in through an open panel or a drop; boot disks are refused and HFS volumes get a warning
 * before the store takes the path. Removal deletes the record and its bookmark default, saves, and
 * rebuilds. A context menu remembers the clicked row so its folder can be opened.
 */
#include "MainUIController.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QItemSelectionModel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "AdvancedWindowController.h"
#include "Alert.h"
#include "Core.h"
#include "DesktopOpener.h"
#include "DragURL.h"
#include "GCDAdditions.h"
#include "LocalizedString.h"
#include "MountAnswers.h"
#include "Node.h"
#include "NodeTreeModel.h"
#include "OpenPanel.h"
#include "PreferencesSupport.h"
#include "QuitRequest.h"
#include "ResourcesSupport.h"
#include "StatisticsManager.h"
#include "TWFileManager.h"
#include "TWVolumeInfo.h"
#include "UserDefaults.h"
#include "XTWStore.h"

namespace
{
// Key of the schedule row; outlineViewSelectionDidChange compares the selected node's key with it
// to decide whether to show the schedule view instead of the details.
constexpr const char *scheduleKey = "schedule";
// Title of divider rows. A divider is this title with an empty key, so a record row with the same
// title is not taken for one unless its key is also empty.
constexpr const char *dividerTitle = "-";
// Height in pixels of divider rows; every other row is the icon height plus 6.
constexpr int dividerRowHeight = 10;

// The record's icon; without an icon theme, the style's own picture of that kind of item.
QIcon recordImage(const XFSDiskOrDirectory &record)
{
    // A non-null record icon wins; the style fallback below is used only when it is null.
    const QPixmap icon = record.icon24by24();
    if (!icon.isNull())
        return QIcon(icon);
    // The hard-disk picture is the default. A file server gets the network drive, a disk that does
    // not answer gets the warning sign, and an item icon whose path is not a mounted volume gets a
    // folder, so an item icon on a mounted volume keeps the hard disk.
    QStyle::StandardPixmap kind = QStyle::SP_DriveHDIcon;
    const XFSDiskOrDirectory::IconChoice choice = record.iconChoice();
    if (choice == XFSDiskOrDirectory::IconChoice::fileServer)
        kind = QStyle::SP_DriveNetIcon;
    else if (choice == XFSDiskOrDirectory::IconChoice::notAnswering)
        kind = QStyle::SP_MessageBoxWarning;
    else if (choice == XFSDiskOrDirectory::IconChoice::itemIcon && !Core::isMountedVolume(record.path()))
        kind = QStyle::SP_DirIcon;
    // The style may hand back a pixmap smaller than asked for; scaling with the aspect kept makes
    // its longer side 24 so every row's icon is the same size.
    const QPixmap standard = QApplication::style()->standardIcon(kind).pixmap(24, 24);
    return QIcon(standard.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Each record becomes a leaf row keyed by its storage key; rowOfKey and
// showInFinderSourceMenuMenuItem find the record again through that key, not through the title.
std::shared_ptr<Node> entryNode(const XFSDiskOrDirectory &record)
{
    auto node = std::make_shared<Node>(QString::fromStdString(record.displayName()));
    node->setKey(record.storageKey());
    node->setIsLeaf(true);
    node->setImage(recordImage(record));
    // The row of a disk whose server stopped answering says so rather than waiting for it.
    if (record.iconChoice() == XFSDiskOrDirectory::IconChoice::notAnswering)
        node->dictionary().insert(QStringLiteral("toolTip"), QString::fromStdString(LSFK("The disk does not answer.")));
    return node;
}

bool isDivider(const Node &node)
{
    return node.title() == QLatin1String(dividerTitle) && node.key().empty();
}

// The error_code overload keeps a filesystem error from throwing; it just gives false. When reach
// yields no value, the path also counts as not a directory.
bool isDirectory(const std::string &path)
{
    return MountAnswers::reach<bool>(path, [path] {
               std::error_code error;
               return std::filesystem::is_directory(path, error);
           })
        .value_or(false);
}

// A folder that a Mac starts from: the start-up disk's root, or one holding the system's core services.
bool isBootDisk(const URL &url)
{
    // The root path counts directly; any other folder counts when System/Library/CoreServices
    // below it can be reached.
    return url.path() == "/" || url.appendingPathComponent("System/Library/CoreServices").isReachable();
}
}

void MainUIController::populateSourceTable(const std::optional<std::string> &keyToSelect)
{
    // Set first so that sourceListMayHaveChanged rebuilds from now on; before the first build its
    // notifications are ignored.
    m_sourceListBuilt = true;
    // Pending checkbox changes are stored before the rows and the selection they belong to are
    // thrown away.
    storeAnyChangesToFlags();
    // The selection stays with its record, wherever the rebuild puts it; by position only when the
    // record is gone (records may share a name, so neither name nor row tells them apart).
    const QModelIndexList selected = m_sourceTable->selectionModel()->selectedRows();
    // The old row number is the last resort, used when neither key below is found; with nothing
    // selected it is row 0.
    int rowToSelect = selected.isEmpty() ? 0 : selected.first().row();
    const Node *selectedNode = selected.isEmpty() ? nullptr : m_sourceController->nodeForIndex(selected.first());
    const std::string selectedKey = selectedNode ? selectedNode->key() : std::string();

    // Rows are appended in display order after this clear: built-ins, divider, schedule, divider,
    // user folders. If the clock icon is missing, the two dividers end up adjacent.
    m_sourceController->setContent({});
    const XTWStore &store = XTWStore::shared();
    for (const XFSDiskOrDirectory &record : store.builtInDisksOrDirectories())
        m_sourceController->appendContent(entryNode(record));
    insertDividerItem();
    insertScheduleItem();
    insertDividerItem();

    // stable_sort keeps records with equal display names in the order the store gave them.
    XTWStore::Records folders = store.userSuppliedDisksOrDirectories();
    // Plain string order, capitals before lower case, as the names' bytes compare.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const XFSDiskOrDirectory &a, const XFSDiskOrDirectory &b) {
                         return a.displayName() < b.displayName();
                     });
    for (const XFSDiskOrDirectory &record : folders)
        m_sourceController->appendContent(entryNode(record));
    // The key asked for wins, then the previously selected key, then the old row. Example: row 5
    // held a record that is now removed; both lookups give -1, so row 5 is selected, whatever
    // record now sits there.
    if (const int row = rowOfKey(keyToSelect.value_or(std::string())); row >= 0)
        rowToSelect = row;
    else if (const int previous = rowOfKey(selectedKey); previous >= 0)
        rowToSelect = previous;

    // A row past the end gives an invalid index, and then nothing is selected.
    const QModelIndex toSelect = m_sourceController->index(rowToSelect, 0);
    if (toSelect.isValid())
        m_sourceTable->selectionModel()->setCurrentIndex(toSelect, QItemSelectionModel::ClearAndSelect);
    // Runs even when no row could be selected.
    saveAndPopulateDetailsTable();
}

void MainUIController::sourceListMayHaveChanged(const std::optional<std::string> &keyToSelect)
{
    if (m_sourceListBuilt)
        populateSourceTable(keyToSelect);
}

// Linear search that returns the first row with the key. An empty key returns -1 at once, so
// keyless dividers never match.
int MainUIController::rowOfKey(const std::string &key) const
{
    if (key.empty())
        return -1;
    const Node::Children &rows = m_sourceController->content();
    const auto found = std::find_if(rows.begin(), rows.end(), [&key](const auto &node) { return node->key() == key; });
    return found == rows.end() ? -1 : int(found - rows.begin());
}

void MainUIController::insertDividerItem()
{
    // No key is set, which is what isDivider relies on.
    auto divider = std::make_shared<Node>(QString::fromLatin1(dividerTitle));
    divider->setIsLeaf(true);
    m_sourceController->appendContent(std::move(divider));
}

void MainUIController::insertScheduleItem()
{
    // Without the clock resource, or when it does not load as an image, the schedule row is left
    // out entirely.
    const std::optional<std::string> clock = ResourcesSupport::pathForResourceWithName("clock.png");
    if (!clock)
        return;
    // A file that cannot be read gives a null pixmap and so a null icon, which the check below
    // catches.
    const QIcon image(QIcon(QString::fromStdString(*clock)).pixmap(24, 24));
    if (image.isNull())
        return;
    auto schedule = std::make_shared<Node>(QString::fromStdString(LSFK("Schedule")));
    schedule->setKey(scheduleKey);
    schedule->setIsLeaf(true);
    schedule->setImage(image);
    m_sourceController->appendContent(std::move(schedule));
}

void MainUIController::outlineViewSelectionDidChange()
{
    const QModelIndexList selected = m_sourceTable->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    const Node *node = m_sourceController->nodeForIndex(selected.first());
    // The schedule view moves into its container and layout only when it is not already there, so
    // repeated selections do not add it to the layout twice.
    if (node && node->key() == scheduleKey) {
        m_detailsAndOptionsContainerView->hide();
        if (m_scheduleView->parentWidget() != m_scheduleOptionsContainerView) {
            m_scheduleView->setParent(m_scheduleOptionsContainerView);
            if (QLayout *layout = m_scheduleOptionsContainerView->layout())
                layout->addWidget(m_scheduleView);
        }
        m_scheduleView->show();
        m_scheduleOptionsContainerView->show();
        return;
    }
    // Any other row shows the details and detaches the schedule view, so the next schedule
    // selection takes the reparenting branch again.
    m_detailsAndOptionsContainerView->show();
    m_scheduleOptionsContainerView->hide();
    if (m_scheduleView->parentWidget()) {
        m_scheduleView->hide();
        m_scheduleView->setParent(nullptr);
    }
    // The details are refreshed only for non-schedule rows.
    saveAndPopulateDetailsTable();
}

int MainUIController::outlineViewHeightOfRowByItem(const Node &item) const
{
    // Every other row is as high as the list's icons with a little room around them.
    return isDivider(item) ? dividerRowHeight : m_sourceTable->iconSize().height() + 6;
}

// Used as the model's selectable test, so only divider rows refuse selection.
bool MainUIController::outlineViewShouldSelectItem(const Node &item) const
{
    return !isDivider(item);
}

void MainUIController::addFolder()
{
    OpenPanel panel;
    // Only directories can be chosen. A cancel adds nothing; each chosen URL is added separately,
    // with its own checks.
    panel.setCanChooseDirectories(true);
    panel.setCanChooseFiles(false);
    panel.setPrompt(LSFK("Choose"));
    panel.setTitle(LSFK("Pick a disk or folder"));
    if (panel.runModal() != OpenPanel::OKResponse)
        return;
    for (const URL &url : panel.URLs())
        addFolderURL(url);
}

void MainUIController::addFolderURL(const URL &url)
{
    // Boot disks are refused with an alert whose %@ is replaced by the disk's display name;
    // nothing reaches the store.
    if (isBootDisk(url)) {
        alertError(QString::fromStdString(
                       LSFK("%@ cannot be used because it is a boot disk. Please pick a subfolder on the disk instead."))
                       .replace(QLatin1String("%@"), QString::fromStdString(url.displayName())));
        return;
    }
    // Its return value is ignored; it only warns and never blocks the addition.
    showHFSWarningIfNeeded(url.path());
    // A quit that came while the warning showed adds nothing.
    if (QuitRequest::isRequested())
        return;
    XTWStore::shared().addDetailsForVolumeAtPath(url.path(), XFSDiskOrDirectory::CleanMode::alwaysClean);
}

bool MainUIController::showHFSWarningIfNeeded(const std::string &path)
{
    UserDefaults &defaults = PreferencesSupport::standardUserDefaults();
    // No alert once the suppression flag is set, or for a volume that is not HFS. Both paths
    // return false.
    if (defaults.boolForKey("HFSWarning") || !TWFileManager::isHFSVolume(path))
        return false;
    Alert alert;
    alert.setMessageText(LSFK("Folder on a Mac or Linux Formatted Disk Selected"));
    alert.setInformativeText(
        LSFK("The folder you have selected is on a Mac or Linux formatted volume. Tarnwick will only clean "
             "DS_Stores and blacklisted items from this folder. Resource forks and attributes will be kept to "
             "ensure application compatibility."));
    alert.addButton(LSFK("OK"));
    alert.setShowsSuppressionButton(true);
    alert.runModal();
    // Ticking the suppression box stores HFSWarning as true, so the alert shows only until then.
    if (alert.suppressionButtonChecked())
        defaults.setObject(Value(true), "HFSWarning");
    return false;
}

void MainUIController::removeSourceItem()
{
    XTWStore &store = XTWStore::shared();
    UserDefaults &defaults = PreferencesSupport::standardUserDefaults();
    // For each selected record, its bookmark default under bookmarkKeyPrefix plus the storage key
    // goes along with it.
    for (const XFSDiskOrDirectory &record : selectedSourceDetails()) {
        store.remove(record);
        defaults.removeObjectForKey(XTWStore::bookmarkKeyPrefix + record.storageKey());
    }
    // A removal is kept at once, as an addition is.
    store.save();
    // The rebuild restores a selection by key or row, and then the first row is forced current
    // anyway.
    populateSourceTable();
    const QModelIndex first = m_sourceController->index(0, 0);
    if (first.isValid())
        m_sourceTable->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
    StatisticsManager::shared().scheduleUpdate();
}

void MainUIController::setupSourceTableMenu()
{
    m_sourceTable->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu's parent is the table, so it lives as long as the table.
    auto *menu = new QMenu(m_sourceTable);
    menu->setObjectName(QStringLiteral("sourceTableMenu"));
    QAction *showInFinder = menu->addAction(QString::fromStdString(LSFK("Show in File Manager")));
    showInFinder->setObjectName(QStringLiteral("showInFinderSourceMenuMenuItem"));
    connect(showInFinder, &QAction::triggered, this, &MainUIController::showInFinderSourceMenuMenuItem);
    connect(m_sourceTable, &QWidget::customContextMenuRequested, this, [this, menu](const QPoint &position) {
        // Row -1 when the click lands below the rows; the action then gets an invalid index.
        m_sourceTableClickedRow = m_sourceTable->indexAt(position).row();
        menu->popup(m_sourceTable->viewport()->mapToGlobal(position));
    });
}

void MainUIController::showInFinderSourceMenuMenuItem()
{
    // Uses the row under the right-click, not the current selection.
    const QModelIndex clicked = m_sourceController->index(m_sourceTableClickedRow, 0);
    const Node *node = m_sourceController->nodeForIndex(clicked);
    if (!node) {
        QApplication::beep();
        return;
    }
    const std::optional<XFSDiskOrDirectory> record =
        XTWStore::shared().diskOrDirectoryDetailsForKey(node->key());
    // A missing record, an empty path, or a path that is not a directory ends quietly, without the
    // beep.
    if (!record || record->path().empty() || !isDirectory(record->path()))
        return;
    // The key TWKeyForDisk gives for the path must equal the record's uniqueDiskKey; when they
    // differ, nothing is opened.
    if (TWKeyForDisk(record->path()) != record->uniqueDiskKey())
        return;
    QDesktopServices::openUrl(DesktopOpener::fileURL(record->path()));
}

void MainUIController::positionAdvancedButton()
{
    QWidget *content = m_window->centralWidget();
    if (!content)
        return;
    // Only the first descendant whose tag property is 2 is hidden; without a central widget,
    // nothing is.
    for (QWidget *view : content->findChildren<QWidget *>()) {
        if (view->property("tag").toInt() == 2) {
            view->hide();
            return;
        }
    }
}

// Accepted only when the drag yields a path that is an existing directory.
bool MainUIController::isValidItem(const QMimeData *draggingInfo) const
{
    const std::optional<std::string> path = urlFromDrag(draggingInfo);
    return path && isDirectory(*path);
}

Qt::DropAction MainUIController::outlineViewValidateDrop(QTreeView *outlineView, const QMimeData *draggingInfo) const
{
    // Source list drops are offered as a link, and only for directories.
    if (outlineView == m_sourceTable)
        return isValidItem(draggingInfo) ? Qt::LinkAction : Qt::IgnoreAction;
    // The checklist takes what the black list takes: an item known not to be a volume.
    if (outlineView == m_detailsTable)
        return AdvancedWindowController::isValidItemForBlackList(draggingInfo) ? Qt::LinkAction : Qt::IgnoreAction;
    // Any other view refuses the drop.
    return Qt::IgnoreAction;
}

bool MainUIController::outlineViewAcceptDrop(QTreeView *outlineView, const QMimeData *draggingInfo)
{
    const std::optional<std::string> path = urlFromDrag(draggingInfo);
    if (outlineView == m_sourceTable) {
        // True is returned even when no path came out of the drag, so the drop counts as handled.
        if (path)
            addFolderURL(URL::fileURLWithPath(*path));
        return true;
    }
    if (outlineView == m_detailsTable) {
        if (path) {
            const std::string name = URL::fileURLWithPath(*path).lastPathComponent();
            // Only the last path component reaches the advanced window, and only after a tiny
            // delay, so the drop handler returns before the window opens.
            GCDAdditions::performBlockAfterTinyDelay([this, name] { advancedWindowController()->showWithNewBlackListItem(name); });
        }
        return true;
    }
    return false;
}
