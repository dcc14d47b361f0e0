/*
 * Sets up the application's identity and sends two kinds of event past Qt's defaults. Quit events
 * go to an installed handler. Every event also passes through notify, where Ctrl editing keys are
 * matched against a fixed table and become slot calls on a target found from the focus widget.
 * editingActionFor picks the slot name, targetFor picks the receiver, and handleEditingShortcut
 * decides whether the event stops there.
 */
#include "TWApp.h"

#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QWidget>

#include "Bundle.h"

namespace
{
struct EditingShortcut
{
    int key;
    bool withShift;
    const char *action;
};

constexpr EditingShortcut editingShortcuts[] = {
    {Qt::Key_X, false, "cut"},     {Qt::Key_C, false, "copy"},      {Qt::Key_V, false, "paste"},
    {Qt::Key_Z, false, "undo"},    {Qt::Key_A, false, "selectAll"}, {Qt::Key_W, false, "close"},
    {Qt::Key_Z, true, "redo"},
};

bool hasSlot(const QObject *object, const char *action)
{
    // Looks up a signature such as "cut()", so only slots without arguments are found.
    return object->metaObject()->indexOfSlot((QByteArray(action) + "()").constData()) >= 0;
}

// Where the action goes: the active window for close; otherwise the focus widget or, like a
// responder chain, the nearest of its parents within its window that has the slot.
QObject *targetFor(const char *action)
{
    // With no active window, close finds no target and the key press goes on as usual.
    if (qstrcmp(action, "close") == 0)
        return QApplication::activeWindow();
    for (QWidget *widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        if (hasSlot(widget, action))
            return widget;
        // The window widget is checked before the walk stops, so a slot on the window itself
        // counts, but one on a parent window never does.
        if (widget->isWindow())
            break;
    }
    return nullptr;
}
}

TWApp::TWApp(int &argc, char **argv) : QApplication(argc, argv)
{
    setUpApplication(*this);
}

void TWApp::setUpApplication(QApplication &application)
{
    QApplication::setApplicationDisplayName(QStringLiteral("Tarnwick"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tarnwick"));
    application.setQuitOnLastWindowClosed(false);
    const QString bundledIcon = QString::fromStdString(Bundle::main().resourcesPath() + "/tarnwick.svg");
    QIcon icon = QIcon::fromTheme(QStringLiteral("tarnwick"));
    // The theme's icon wins; the bundled file is used only when the theme has none, and with
    // neither no window icon is set.
    if (icon.isNull() && QFileInfo::exists(bundledIcon))
        icon = QIcon(bundledIcon);
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
}

void TWApp::setQuitHandler(std::function<void()> handler)
{
    m_quitHandler = std::move(handler);
}

bool TWApp::event(QEvent *event)
{
    if (event->type() == QEvent::Quit && m_quitHandler) {
        m_quitHandler();
        return true;
    }
    return QApplication::event(event);
}

bool TWApp::notify(QObject *receiver, QEvent *event)
{
    if (handleEditingShortcut(receiver, event))
        return true;
    return QApplication::notify(receiver, event);
}

const char *TWApp::editingActionFor(const QKeyEvent &event)
{
    // Only these four modifiers count, so keypad and group-switch flags are ignored. Example:
    // Ctrl+Shift+Z gives Control|Shift, which fails the plain z entry's Control-only test and
    // matches redo.
    const Qt::KeyboardModifiers pressed =
        event.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    for (const EditingShortcut &shortcut : editingShortcuts) {
        const Qt::KeyboardModifiers wanted =
            shortcut.withShift ? (Qt::ControlModifier | Qt::ShiftModifier) : Qt::KeyboardModifiers(Qt::ControlModifier);
        if (event.key() == shortcut.key && pressed == wanted)
            return shortcut.action;
    }
    return nullptr;
}

bool TWApp::handleEditingShortcut(QObject *, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    auto *keyEvent = static_cast<QKeyEvent *>(event);
    const char *action = editingActionFor(*keyEvent);
    if (!action)
        return false;
    QObject *target = targetFor(action);
    if (!target)
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Claimed so that no menu shortcut takes the key press first.
        event->accept();
        return true;
    }
    // Synthesized key presses are left to normal delivery, so only real input is turned into slot
    // calls.
    if (!event->spontaneous())
        return false;
    // If the invocation fails this returns false, and the key press continues to its receiver.
    return QMetaObject::invokeMethod(target, action);
}
