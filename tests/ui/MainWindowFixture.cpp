/*
 * Gives the main-window tests a fixture around one shared controller. SetUp builds a fresh store
 * environment, installs the scripted alert and open-panel presenters, loads the store and fills
 * the source list; TearDown undoes these steps in reverse so the next test starts clean. The
 * scripted presenters record each alert or panel instead of showing it, and return the answer the
 * test set beforehand. The remaining helpers find the window's named children, read or drive its
 * two outline views through their item models, and send a drag-enter, drag-move and drop sequence
 * to a view's viewport.
 */
#include "MainWindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMimeData>
#include <QTreeView>
#include <QUrl>

#include <filesystem>

#include "GCDAdditions.h"
#include "MainUIController.h"
#include "PreferencesSupport.h"
#include "UserDefaults.h"
#include "XTWStore.h"

std::size_t ScriptedAlerts::present(Alert &alert)
{
    // Recorded before the suppression box is changed, so a test sees the alert as it was shown.
    shown.push_back({alert.messageText(), alert.informativeText(), alert.style(), alert.buttonTitles(),
                     alert.showsSuppressionButton()});
    if (alert.showsSuppressionButton())
        alert.setSuppressionButtonChecked(tickSuppression);
    // Every alert gets this same answer until the test changes it.
    return answer;
}

std::int64_t ScriptedOpenPanels::present(OpenPanel &panel)
{
    titles.push_back(panel.title());
    prompts.push_back(panel.prompt());
    canChooseFiles.push_back(panel.canChooseFiles());
    // One vector per panel, in the order of probes, so probeAnswers[i][j] is panel i's answer for
    // probes[j].
    std::vector<bool> answers;
    for (const std::string &probe : probes)
        answers.push_back(panel.shouldEnableURL(URL::fileURLWithPath(probe)));
    probeAnswers.push_back(answers);
    // With an empty choose list, every panel is cancelled; otherwise each panel is given the same
    // URLs and answered OK.
    if (choose.empty())
        return OpenPanel::cancelResponse;
    panel.setURLs(choose);
    return OpenPanel::OKResponse;
}

MainUIController &MainWindowTest::controller()
{
    // The static is loaded from the interface file on the first call only, and the same controller
    // then serves every later test in the process.
    static MainUIController *const shared = MainUIController::loadFromInterfaceFile();
    return *shared;
}

void MainWindowTest::SetUp()
{
    // The environment is built first so that the store loaded below reads this test's files. The
    // presenters are installed before any controller call, so an alert or panel raised while
    // loading reaches the scripted ones.
    env = std::make_unique<StoreTestEnvironment>();
    Alert::setPresenter(alerts);
    OpenPanel::setPresenter(panels);
    XTWStore::shared().load();
    controller().populateSourceTable();
}

void MainWindowTest::TearDown()
{
    // The controller outlives the test: it lets go of the record it showed, so that nothing of
    // this test is written into the next test's store.
    controller().window()->hide();
    sourceTable()->selectionModel()->clearSelection();
    controller().populateDetailsTable();
    // A pending throttled save is cancelled while the environment it would write into still
    // exists.
    GCDAdditions::cancelBlockWithName(XTWStore::saveThrottleName);
    OpenPanel::setPresenter(nullptr);
    Alert::setPresenter(nullptr);
    // The environment is reset last, after every step that may still touch the store.
    env.reset();
}

QObject *MainWindowTest::findOutlet(const char *name) const
{
    // The search covers all of the window's descendants by object name, so both widgets and
    // actions are found. On failure, the EXPECT records it and null is still returned.
    QObject *found = controller().window()->findChild<QObject *>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

QTreeView *MainWindowTest::sourceTable() const
{
    return outlet<QTreeView>("sourceTable");
}

QTreeView *MainWindowTest::detailsTable() const
{
    return outlet<QTreeView>("detailsTable");
}

QAction *MainWindowTest::action(const char *name) const
{
    return outlet<QAction>(name);
}

std::vector<QString> MainWindowTest::sourceTitles() const
{
    std::vector<QString> titles;
    const QAbstractItemModel *model = sourceTable()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        titles.push_back(model->index(row, 0).data().toString());
    return titles;
}

int MainWindowTest::rowOfTitle(const QString &title) const
{
    const std::vector<QString> titles = sourceTitles();
    const auto found = std::find(titles.begin(), titles.end(), title);
    // When titles repeat, the first match wins; -1 means the title is absent.
    return found == titles.end() ? -1 : static_cast<int>(found - titles.begin());
}

void MainWindowTest::selectSourceRow(int row)
{
    const QModelIndex index = sourceTable()->model()->index(row, 0);
    // ASSERT returns only from this helper, so the calling test goes on after a failure.
    ASSERT_TRUE(index.isValid()) << row;
    // ClearAndSelect both moves the current index and leaves that row alone selected.
    sourceTable()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void MainWindowTest::selectSourceTitle(const QString &title)
{
    const int row = rowOfTitle(title);
    ASSERT_GE(row, 0) << title.toStdString();
    selectSourceRow(row);
}

std::vector<QString> MainWindowTest::leafTitles(int group) const
{
    std::vector<QString> titles;
    const QAbstractItemModel *model = detailsTable()->model();
    const QModelIndex parent = model->index(group, 0);
    for (int row = 0; row < model->rowCount(parent); ++row)
        titles.push_back(model->index(row, 0, parent).data().toString());
    return titles;
}

bool MainWindowTest::isGroupExpanded(int group) const
{
    return detailsTable()->isExpanded(detailsTable()->model()->index(group, 0));
}

std::string MainWindowTest::makeFolder(const std::string &name) const
{
    const std::string path = env->homeFile(name);
    std::filesystem::create_directories(path);
    return path;
}

void MainWindowTest::addFolderQuietly(const std::string &path)
{
    // The default is set only for this call and removed afterwards, so later tests see no stored
    // value.
    PreferencesSupport::standardUserDefaults().setObject(Value(true), "HFSWarning");
    controller().addFolderURL(URL::fileURLWithPath(path));
    PreferencesSupport::standardUserDefaults().removeObjectForKey("HFSWarning");
}

void MainWindowTest::closeProgressWindows()
{
    // Only visible windows with this object name are closed; hidden ones are left alone.
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String("Progress") && window->isVisible())
            window->close();
}

bool MainWindowTest::drop(QTreeView *outline, const std::string &path)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QWidget *viewport = outline->viewport();
    // The drop point is centred horizontally and 4 pixels above the viewport's bottom edge, e.g.
    // (200, 296) for a 400 by 300 viewport.
    const QPoint at(viewport->width() / 2, viewport->height() - 4);
    const Qt::DropActions offered = Qt::CopyAction | Qt::LinkAction;

    QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    // If the view rejects the move, no drop is sent, as in a real drag.
    if (!move.isAccepted())
        return false;
    QDropEvent dropEvent(QPointF(at), offered, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &dropEvent);
    return dropEvent.isAccepted();
}
