/*
 * Drives a QFileDialog from a test while the dialog runs its own modal loop. scriptFileDialog
 * queues steps, each with a ready check and an act, and a 10 ms timer applies them in order to
 * whichever file dialog is visible, giving each step 30 seconds to become ready. The remaining
 * helpers find the dialog's list, name field and rows by Qt's widget object names and imitate a
 * user's selection and double click.
 */
#include "FileDialogScript.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>

#include <deque>
#include <gtest/gtest.h>
#include <memory>

namespace
{
// Measured from the moment the previous step ran, not from the start of the script.
constexpr qint64 stepTimeoutMilliseconds = 30000;

// The file dialog on screen, whatever other window may be modal.
QFileDialog *shownFileDialog()
{
    // Searches the top-level windows instead of the active modal widget, since another modal
    // window may be on top.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(window); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}
}

void scriptFileDialog(std::vector<FileDialogStep> steps)
{
    // Shared by the timer's lambda, which runs long after scriptFileDialog has returned.
    auto remaining = std::make_shared<std::deque<FileDialogStep>>(steps.begin(), steps.end());
    auto waiting = std::make_shared<QElapsedTimer>();
    waiting->start();
    // Unparented; the lambda deletes it once the steps are used up or a step times out.
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, remaining, waiting] {
        QFileDialog *dialog = shownFileDialog();
        if (!dialog)
            return;
        if (!remaining->front().ready(*dialog)) {
            // The timer was restarted when the last step ran, so each step gets its own 30 s.
            if (waiting->elapsed() < stepTimeoutMilliseconds)
                return;
            ADD_FAILURE() << "the file dialog never became ready for step "
                          << "(" << remaining->size() << " left)";
            // Clearing the queue and rejecting the dialog ends its modal loop, so the test
            // continues past the failure.
            remaining->clear();
            timer->stop();
            timer->deleteLater();
            dialog->reject();
            return;
        }
        // Moved out and popped before act, and the timer stopped on the last step, so a nested
        // event loop inside act cannot run the same step again.
        const FileDialogStep step = std::move(remaining->front());
        remaining->pop_front();
        waiting->restart();
        if (remaining->empty()) {
            timer->stop();
            timer->deleteLater();
        }
        step.act(*dialog);
    });
    timer->start(10);
}

QAbstractItemView *fileList(QFileDialog &dialog)
{
    // The list and the detailed tree show the same rows; one of them is shown.
    auto *tree = dialog.findChild<QAbstractItemView *>(QStringLiteral("treeView"));
    // The detailed tree is visible in detail view; otherwise the list view shows the rows.
    if (tree && tree->isVisible())
        return tree;
    return dialog.findChild<QAbstractItemView *>(QStringLiteral("listView"));
}

QLineEdit *nameField(QFileDialog &dialog)
{
    return dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
}

QModelIndex rowNamed(QFileDialog &dialog, const QString &name)
{
    QAbstractItemView *list = fileList(dialog);
    if (!list)
        return {};
    const QAbstractItemModel *model = list->model();
    // Only rows directly under the view's root are searched, matching column 0's display text
    // exactly; no match gives an invalid index.
    for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, list->rootIndex());
        if (index.data().toString() == name)
            return index;
    }
    return {};
}

std::vector<std::string> listedNames(QFileDialog &dialog)
{
    std::vector<std::string> names;
    QAbstractItemView *list = fileList(dialog);
    const QAbstractItemModel *model = list->model();
    for (int row = 0; row < model->rowCount(list->rootIndex()); ++row)
        names.push_back(model->index(row, 0, list->rootIndex()).data().toString().toStdString());
    return names;
}

void selectRow(QFileDialog &dialog, const QModelIndex &row)
{
    // A click gives the list the focus before it selects.
    fileList(dialog)->setFocus(Qt::MouseFocusReason);
    // Makes the row current and selects it alone, across the whole row.
    fileList(dialog)->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect
                                                                  | QItemSelectionModel::Rows);
}


void doubleClick(QAbstractItemView &view, const QModelIndex &row)
{
    // The events a desktop delivers for a double click: press, release, double click, release.
    const QPointF at = view.visualRect(row).center();
    const QPointF global = view.viewport()->mapToGlobal(at);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                    QEvent::MouseButtonRelease}) {
        // Press and double click report the left button held; each release reports none held.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, global, Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
}
