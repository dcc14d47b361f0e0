/*
 * Turns application-wide events into the launch, activation and quit steps, and keeps the one
 * delegate reachable through shared(). The constructor registers itself and subscribes to Qt's
 * state changes and aboutToQuit. Main then hands over the main controller, whose window's Show Log
 * actions get wired here, and calls the launch steps in order. State changes become become-active
 * and resign-active calls, which raise windows and save preferences. Paths and launcher commands
 * from other starts arrive through applicationOpenFiles and performLauncherCommand, and terminate
 * rejects open dialogs before leaving every event loop.
 */
#include "AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QWindow>

#include "Core.h"
#include "LaunchFlags.h"
#include "LogWindowController.h"
#include "MainUIController.h"
#include "PreferencesSupport.h"
#include "QuitRequest.h"
#include "SystemLog.h"
#include "URL.h"
#include "UserDefaults.h"
#include "XEngine.h"
#include "XEngineFSEvents.h"

namespace
{
AppDelegate *g_sharedDelegate = nullptr;
}

AppDelegate::AppDelegate()
{
    g_sharedDelegate = this;
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &AppDelegate::applicationStateChanged);
    // aboutToQuit is emitted as the running event loop ends, so the quit steps follow exec; when
    // the loop never ran, main calls applicationWillTerminate itself.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate()
{
    // Cleared only if it still points here, so destroying an older delegate leaves a newer one
    // registered.
    if (g_sharedDelegate == this)
        g_sharedDelegate = nullptr;
}

AppDelegate *AppDelegate::shared()
{
    return g_sharedDelegate;
}

void AppDelegate::initialize()
{
    MainUIController::checkIfNewInstall();
}

void AppDelegate::setPreferencesController(MainUIController *controller)
{
    m_preferencesController = controller;
    // The interface file's "Show Log" items (gear menu, tray menu) are aimed at the delegate.
    if (controller && controller->window()) {
        // Matches by object name among all QActions under the window, so both Show Log items are
        // connected however deeply they are nested.
        for (QAction *item : controller->window()->findChildren<QAction *>()) {
            if (item->objectName() == QLatin1String("showLogMenuItem") || item->objectName() == QLatin1String("showLogItem"))
                connect(item, &QAction::triggered, this, &AppDelegate::showLogUserAction);
        }
    }
}

void AppDelegate::applicationWillFinishLaunching()
{
    Core::sharedInstance();
    XEngineFSEvents::defaultWatcher().makeThread();
    appWillFinishLaunchingSwift();
}

void AppDelegate::appWillFinishLaunchingSwift()
{
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_applicationHasFinishedLaunching = true;
}

bool AppDelegate::applicationOpenUntitledFile()
{
    // Nothing is shown when the window is already visible, so a repeated start without paths
    // leaves it where it is.
    if (untitledFileShowsWindow() && m_preferencesController && !m_preferencesController->window()->isVisible())
        m_preferencesController->show();
    return false;
}

bool AppDelegate::untitledFileShowsWindow() const
{
    // At launch the window opens by itself only after an install or update; a later re-open can.
    if (!LaunchFlags::newVersionInstall && !m_applicationHasFinishedLaunching)
        return false;
    UserDefaults &defaults = PreferencesSupport::standardUserDefaults();
    if (defaults.boolForKey("kTWShowInDockKey"))
        return false;
    // Worked cases: at launch without a new install the first check gives false; at launch after
    // an install it is false if kTWShowInDockKey is set, otherwise true unless
    // NEVER_SHOW_WINDOW_ON_LAUNCH is set; after launch it is false only when kTWShowInDockKey is
    // set.
    return !defaults.boolForKey("NEVER_SHOW_WINDOW_ON_LAUNCH") || m_applicationHasFinishedLaunching;
}

std::unique_ptr<QMenu> AppDelegate::applicationDockMenu()
{
    return applicationDockMenuSwift();
}

std::unique_ptr<QMenu> AppDelegate::applicationDockMenuSwift()
{
    // Without a controller or its status menu, the Dock gets an empty menu rather than null.
    if (!m_preferencesController || !m_preferencesController->statusItems())
        return std::make_unique<QMenu>();
    return dockMenuFromStatusItems(*m_preferencesController->statusItems());
}

std::unique_ptr<QMenu> AppDelegate::dockMenuFromStatusItems(const QMenu &statusItems)
{
    auto menu = std::make_unique<QMenu>();
    // The copy shares the status menu's actions; taking one out of the copy leaves the original.
    menu->addActions(statusItems.actions());
    // Example: with status actions [A, B, separator, X, Y, Z, W], this loop leaves [separator, X,
    // Y, Z, W]; the next loop removes the separator, then W, then Z, leaving [X, Y].
    while (!menu->actions().isEmpty() && !menu->actions().constFirst()->isSeparator())
        menu->removeAction(menu->actions().constFirst());
    for (int removal = 0; removal < 3 && !menu->actions().isEmpty(); ++removal)
        menu->removeAction(removal == 0 ? menu->actions().constFirst() : menu->actions().constLast());
    return menu;
}

void AppDelegate::applicationOpenFiles(const std::vector<std::string> &paths)
{
    applicationSwiftOpenFiles(paths);
}

void AppDelegate::applicationSwiftOpenFiles(const std::vector<std::string> &paths)
{
    std::vector<URL> urls;
    urls.reserve(paths.size());
    for (const std::string &path : paths) {
        // Each path is logged and turned into a file URL, and all of them go to XEngine as one
        // request; an empty list still makes the call, with no URLs.
        SystemLog::write("Asked to clean " + path);
        urls.push_back(URL::fileURLWithPath(path));
    }
    XEngine::cleanInResponseToUserRequest(urls, std::nullopt);
}

void AppDelegate::applicationWillResignActive()
{
    if (m_preferencesController)
        m_preferencesController->savePreferences();
}

void AppDelegate::applicationWillTerminate()
{
    if (m_preferencesController)
        m_preferencesController->savePreferences();
    SystemLog::write("Tarnwick has quit.");
}

void AppDelegate::applicationDidBecomeActive()
{
    QWindow *focused = QGuiApplication::focusWindow();
    // The focused window is skipped here and raised after the loop, which leaves it on top of all
    // the others.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible() || window == focused)
            continue;
        window->raise();
        window->requestActivate();
    }
    // The window the user brought forward stays the one with the keyboard.
    if (focused) {
        focused->raise();
        focused->requestActivate();
    }
}

bool AppDelegate::performLauncherCommand(const std::string &command)
{
    MainUIController *controller = m_preferencesController;
    // Without a controller, a controller command matches none of the branches and reaches the last
    // one: "show-window" before the interface loads is logged and returns false.
    if (command == "show-window" && controller)
        controller->show();
    else if (command == "choose-and-clean" && controller)
        controller->cleanUsingTarnwickMenuAction();
    else if (command == "choose-and-clean-attributes" && controller)
        controller->cleanUsingTarnwickMenuActionAlternate();
    else if (command == "show-log")
        showLogUserAction();
    else if (command == "quit")
        terminate();
    else {
        SystemLog::write("Tarnwick has no command \"" + command + "\".");
        return false;
    }
    return true;
}

void AppDelegate::terminate()
{
    // A request that comes again goes the whole way again: whatever opened since is closed too.
    QuitRequest::record();
    // Rejected, each answers as its Escape does; the code after it sees the quit and does nothing.
    std::vector<QPointer<QDialog>> open;
    // Dialogs are gathered before any is rejected and held as QPointer, so one that an earlier
    // reject destroyed is skipped rather than touched.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
            open.emplace_back(dialog);
    }
    for (const QPointer<QDialog> &dialog : open) {
        if (dialog)
            dialog->reject();
    }
    // Unlike quit(), exit() asks no window whether it may close, and leaves every running loop.
    QCoreApplication::exit(0);
}

void AppDelegate::showLogUserAction()
{
    // Shows the log window, whose closing then reaches windowWillClose.
    LogWindowController::showLogUserAction();
}

void AppDelegate::windowWillClose()
{
    LogWindowController::windowWillClose();
}

void AppDelegate::applicationStateChanged(Qt::ApplicationState state)
{
    // m_lastState starts inactive, so the first Active state counts as becoming active. Hidden and
    // Suspended count as not active, and a move between two non-active states triggers nothing.
    const bool wasActive = m_lastState == Qt::ApplicationActive;
    m_lastState = state;
    if (state == Qt::ApplicationActive && !wasActive)
        applicationDidBecomeActive();
    else if (state != Qt::ApplicationActive && wasActive)
        applicationWillResignActive();
}
