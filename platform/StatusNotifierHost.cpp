#include "StatusNotifierHost.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include <atomic>

namespace
{
// A scripted answer: 0 none, 1 not registered, 2 registered.
std::atomic<int> g_scriptedAnswer{0};

bool askSessionBus()
{
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(watcher))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}
}

bool StatusNotifierHost::isRegistered()
{
    if (const int scripted = g_scriptedAnswer.load())
        return scripted == 2;
    static const bool registered = askSessionBus();
    return registered;
}

void StatusNotifierHost::setRegisteredForTesting(std::optional<bool> registered)
{
    g_scriptedAnswer.store(registered ? (*registered ? 2 : 1) : 0);
}
