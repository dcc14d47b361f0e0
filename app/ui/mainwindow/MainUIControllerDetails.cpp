/*
 * Builds the details pane for the record selected in the source list: two groups, "Items to
 * Delete" and "Options", holding one checkable leaf per flag item of that record in the store. The
 * radio group's checked id is the record's clean mode cast to int. Changing the mode stores it,
 * writes the leaves' checked states back as flags and rebuilds the pane.
 * m_lastSelectedDiskOrDirectoryKey names the record the shown leaves were read from, so
 * storeAnyChangesToFlags writes only into that record. Each rebuild saves the groups' expansion
 * states first and restores them afterwards.
 */
#include "MainUIController.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCollator>
#include <QItemSelectionModel>
#include <QLabel>
#include <QModelIndex>
#include <QTreeView>

#include <algorithm>
#include <map>

#include "LocalizedString.h"
#include "Node.h"
#include "NodeTreeModel.h"
#include "XTWStore.h"

namespace
{
// Whether each group ("Items to Delete", "Options") was expanded, saved before each rebuild.
std::vector<bool> g_detailsExpansionStates;

// Looks up the localized format and puts subject in place of every %@. For example, with the
// English text and subject "network disks", the result is "Tarnwick will ignore network disks.".
QString filledFormat(const std::string &format, const QString &subject)
{
    return QString::fromStdString(LSFK(format)).replace(QLatin1String("%@"), subject);
}
}

// Gives one record per selected row whose node key the store knows. Rows with no node or no record
// are skipped. The result is empty when nothing usable is selected or before the outlines exist.
std::vector<XFSDiskOrDirectory> MainUIController::selectedSourceDetails() const
{
    std::vector<XFSDiskOrDirectory> records;
    if (!m_sourceTable || !m_sourceController)
        return records;
    const XTWStore &store = XTWStore::shared();
    for (const QModelIndex &index : m_sourceTable->selectionModel()->selectedRows()) {
        const Node *node = m_sourceController->nodeForIndex(index);
        if (!node)
            continue;
        if (std::optional<XFSDiskOrDirectory> record = store.diskOrDirectoryDetailsForKey(node->key()))
            records.push_back(std::move(*record));
    }
    return records;
}

void MainUIController::populateDetailsTable()
{
    const QModelIndexList selected = m_sourceTable->selectionModel()->selectedRows();
    // With no selection, the cleared key makes storeAnyChangesToFlags and
    // shownDetailsMayHaveChanged do nothing until a record is shown again.
    if (selected.isEmpty()) {
        m_lastSelectedDiskOrDirectoryKey.clear();
        m_detailsController->setContent({});
        return;
    }

    // The groups still shown are read before setContent replaces them. They are restored only when
    // both were found, so the first build keeps the view's default expansion.
    g_detailsExpansionStates.clear();
    for (const std::shared_ptr<Node> &group : m_detailsController->content()) {
        const QModelIndex row = tableItemForGroup(*group);
        if (row.isValid())
            g_detailsExpansionStates.push_back(m_detailsTable->isExpanded(row));
    }

    auto itemsToDelete = std::make_shared<Node>(QString::fromStdString(LSFK("Items to Delete")));
    auto options = std::make_shared<Node>(QString::fromStdString(LSFK("Options")));

    // Only the first selected row is shown. Without a node or record, both groups are still set,
    // just empty.
    const Node *node = m_sourceController->nodeForIndex(selected.first());
    const std::optional<XFSDiskOrDirectory> record =
        node ? XTWStore::shared().diskOrDirectoryDetailsForKey(node->key()) : std::nullopt;
    if (record) {
        m_lastSelectedDiskOrDirectoryKey = record->storageKey();
        std::vector<XFSDetailsFlagItem> items = record->flagsItemsForDisplay();
        QCollator collator;
        // Items are ordered by sort group, in the enum's order, then by locale-aware name. The
        // stable sort keeps the store's order for names the collator ranks equal. For example, "b"
        // and "A" in one group come out as "A", "b".
        std::stable_sort(items.begin(), items.end(), [&collator](const XFSDetailsFlagItem &a, const XFSDetailsFlagItem &b) {
            if (a.sortGroup() != b.sortGroup())
                return static_cast<int>(a.sortGroup()) < static_cast<int>(b.sortGroup());
            return collator.compare(QString::fromStdString(a.displayName()), QString::fromStdString(b.displayName())) < 0;
        });
        // The leaf key is the flag's unique key, which is how storeAnyChangesToFlags and
        // shownDetailsMayHaveChanged match leaves to flags. userOption items go under Options;
        // every other type goes under Items to Delete.
        for (const XFSDetailsFlagItem &item : items) {
            auto leaf = std::make_shared<Node>(QString::fromStdString(item.displayName()));
            leaf->setKey(item.uniqueKey());
            leaf->setIsLeaf(true);
            leaf->setEnabled(item.enabled());
            (item.type() == XFSDetailsFlagItem::ItemType::userOption ? options : itemsToDelete)->addChild(std::move(leaf));
        }
    }

    m_detailsController->setContent({itemsToDelete, options});
    const QModelIndex itemsToDeleteRow = tableItemForGroup(*itemsToDelete);
    const QModelIndex optionsRow = tableItemForGroup(*options);
    // States are restored by position: index 0 is Items to Delete and index 1 is Options, the same
    // order given to setContent.
    if (g_detailsExpansionStates.size() == 2) {
        m_detailsTable->setExpanded(itemsToDeleteRow, g_detailsExpansionStates[0]);
        m_detailsTable->setExpanded(optionsRow, g_detailsExpansionStates[1]);
    }
    populateModeRadio();
}

void MainUIController::saveAndPopulateDetailsTable()
{
    // The leaves still belong to the previous key, so they are written back before the rebuild
    // replaces them from the store.
    storeAnyChangesToFlags();
    populateDetailsTable();
}

void MainUIController::shownDetailsMayHaveChanged()
{
    // Stops when the list is unbuilt, when no record is shown, or when the selection has moved off
    // the record the pane was built from.
    if (!m_sourceListBuilt || m_lastSelectedDiskOrDirectoryKey.empty())
        return;
    const std::vector<XFSDiskOrDirectory> selected = selectedSourceDetails();
    if (selected.empty() || selected.front().storageKey() != m_lastSelectedDiskOrDirectoryKey)
        return;
    const XFSDiskOrDirectory &record = selected.front();

    // Compared by key: the pane sorts its rows for display.
    std::map<std::string, std::pair<QString, bool>> shown;
    for (const std::shared_ptr<Node> &group : m_detailsController->content())
        for (const std::shared_ptr<Node> &leaf : group->children())
            shown.emplace(leaf->key(), std::make_pair(leaf->title(), leaf->enabled()));
    std::map<std::string, std::pair<QString, bool>> inForce;
    for (const XFSDetailsFlagItem &item : record.flagsItemsForDisplay())
        inForce.emplace(item.uniqueKey(), std::make_pair(QString::fromStdString(item.displayName()), item.enabled()));
    // Leaves the pane alone, keeping its expansion, when the mode and every key's (title, enabled)
    // pair match the store. If the store turns one flag off, the maps differ and the pane
    // rebuilds.
    if (m_modeSwitchRadioGroup->checkedId() == static_cast<int>(record.mode()) && shown == inForce)
        return;
    // The store holds what is in force: nothing shown is written back first.
    populateDetailsTable();
}

void MainUIController::storeAnyChangesToFlags()
{
    // Each leaf is matched to the record's flag by key. Leaves whose key the record lacks are
    // skipped, and each flag written is marked editable.
    if (m_lastSelectedDiskOrDirectoryKey.empty() || !m_detailsController)
        return;
    std::vector<const Node *> leaves;
    for (const std::shared_ptr<Node> &group : m_detailsController->content())
        for (const std::shared_ptr<Node> &leaf : group->children())
            leaves.push_back(leaf.get());

    XTWStore &store = XTWStore::shared();
    std::optional<XFSDiskOrDirectory> record =
        store.diskOrDirectoryDetailsForKey(m_lastSelectedDiskOrDirectoryKey);
    if (!record)
        return;
    std::vector<XFSDetailsFlagItem> changed;
    for (const Node *leaf : leaves) {
        const std::optional<XFSDetailsFlagItem> item = record->findFlag(leaf->key());
        if (item)
            changed.push_back(item->withEnabled(leaf->enabled()).withEditable(true));
    }
    record->updateFlags(changed);
    store.update(*record);
}

void MainUIController::populateModeRadio()
{
    const std::vector<XFSDiskOrDirectory> records = selectedSourceDetails();
    if (records.empty())
        return;
    const XFSDiskOrDirectory &record = records.front();
    // button() gives null when no row has that id; the previous check then stays.
    if (QAbstractButton *row = m_modeSwitchRadioGroup->button(static_cast<int>(record.mode())))
        row->setChecked(true);
    updateModeRadio(record.uniqueDiskKey() == XFSDiskOrDirectory::serversStorageKey,
                    record.uniqueDiskKey() == XFSDiskOrDirectory::disksStorageKey,
                    QString::fromStdString(record.displayName()));
}

void MainUIController::updateModeRadio(bool hasServersUniqueKey, bool hasDisksUniqueKey, const QString &title)
{
    QString subject;
    if (hasServersUniqueKey)
        subject = QString::fromStdString(LSFK("network disks"));
    else if (hasDisksUniqueKey)
        subject = QString::fromStdString(LSFK("non Mac disks"));
    else
        subject = QStringLiteral("\"%1\"").arg(title);

    // Ask is offered only on the built-in servers and disks records. A folder titled Backup gets
    // the subject "\"Backup\"" and a disabled Ask row.
    const bool builtIn = hasServersUniqueKey || hasDisksUniqueKey;
    if (QAbstractButton *ask = m_modeSwitchRadioGroup->button(static_cast<int>(XFSDiskOrDirectory::CleanMode::askToClean)))
        ask->setEnabled(builtIn);
    // A disabled label is drawn in the disabled text colour.
    m_textForAskRadioCaption->setEnabled(builtIn);

    m_textForAskRadioCaption->setText(filledFormat("Tarnwick will prompt you when %@ appear.", subject));
    m_textForDontCleanRadioCaption->setText(filledFormat("Tarnwick will ignore %@.", subject));
    m_textForCleanRadioCaption->setText(filledFormat("Tarnwick will keep %@ free of metadata.", subject));

    // A checked id of -1 (no row checked) falls to default and leaves the table as it was.
    switch (m_modeSwitchRadioGroup->checkedId()) {
    case static_cast<int>(XFSDiskOrDirectory::CleanMode::alwaysClean):
        m_detailsTable->setEnabled(true);
        m_detailsTableContainer->show();
        break;
    case static_cast<int>(XFSDiskOrDirectory::CleanMode::ignore):
    case static_cast<int>(XFSDiskOrDirectory::CleanMode::askToClean):
        m_detailsTable->setEnabled(false);
        m_detailsTableContainer->hide();
        break;
    default:
        break;
    }
}

void MainUIController::modeRadioSelectionChanged()
{
    std::vector<XFSDiskOrDirectory> records = selectedSourceDetails();
    if (records.empty())
        return;
    XFSDiskOrDirectory &record = records.front();
    const int row = m_modeSwitchRadioGroup->checkedId();
    // An id outside 0..2 leaves the mode unchanged, but the record is still stored.
    if (row >= 0 && row <= 2)
        record.setMode(static_cast<XFSDiskOrDirectory::CleanMode>(row));
    XTWStore::shared().update(record);
    // The helper tool is needed only for a mode that cleans or asks.
    if (record.mode() != XFSDiskOrDirectory::CleanMode::ignore)
        makeSureHelperToolIsInstalledIfNeeded();
    storeAnyChangesToFlags();
    saveAndPopulateDetailsTable();
}

bool MainUIController::outlineViewIsGroupItem(const Node &item) const
{
    return !item.isLeaf();
}

// In the details table only leaves, which carry the checkboxes, track clicks, so groups don't
// toggle. Any other outline view tracks every cell.
bool MainUIController::outlineViewShouldTrackCell(const QTreeView *outlineView, const Node &item) const
{
    return outlineView != m_detailsTable || item.isLeaf();
}

// Scans only the top-level rows, matching by node identity rather than by title. Gives an invalid
// index for a group not in the model's current content.
QModelIndex MainUIController::tableItemForGroup(const Node &group) const
{
    for (int row = 0; row < m_detailsController->rowCount(); ++row) {
        const QModelIndex index = m_detailsController->index(row, 0);
        if (m_detailsController->nodeForIndex(index) == &group)
            return index;
    }
    return {};
}
