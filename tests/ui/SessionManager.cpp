/*
 * Implements a small X session manager with libSM and ICE, driven by Qt socket notifiers instead
 * of a blocking loop. The constructor initialises libSM with Callbacks::newClient, opens ICE
 * listeners, keeps only the local ones and watches each with a notifier. An incoming connection is
 * accepted and gets its own notifier, which feeds IceProcessMessages. Callbacks receive the
 * SessionManager as their SmPointer: registration adds the client to m_registered, and once
 * endSession has set m_ending, each save-done reply is answered with die. forget drops a
 * connection's notifier and closes it, both on an I/O error and when a client closes.
 */
#include "SessionManager.h"

#include <QVariant>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

// Last: the X headers define macros that other headers must not see.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

struct SessionManager::Callbacks
{
    // libSM calls this for each new client. The mask enables every callback set below, and each
    // callback receives the manager as its data. Returning 1 accepts the client.
    static Status newClient(SmsConn, SmPointer manager, unsigned long *mask, SmsCallbacks *callbacks, char **)
    {
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
                | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
                | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
                | SmsGetPropertiesProcMask;
        callbacks->register_client = {registerClient, manager};
        callbacks->interact_request = {interactRequest, manager};
        callbacks->interact_done = {[](SmsConn, SmPointer, Bool) {}, manager};
        callbacks->save_yourself_request = {[](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}, manager};
        // Phase 2 is granted as soon as it is asked for.
        callbacks->save_yourself_phase2_request = {[](SmsConn asking, SmPointer) { SmsSaveYourselfPhase2(asking); },
                                                   manager};
        callbacks->save_yourself_done = {saveYourselfDone, manager};
        callbacks->close_connection = {closeConnection, manager};
        // Properties are not kept: the callback owns the array and each property, so they are
        // freed at once.
        callbacks->set_properties = {[](SmsConn, SmPointer, int count, SmProp **properties) {
                                         for (int index = 0; index < count; ++index)
                                             SmFreeProperty(properties[index]);
                                         std::free(properties);
                                     },
                                     manager};
        callbacks->delete_properties = {[](SmsConn, SmPointer, int count, char **names) {
                                            for (int index = 0; index < count; ++index)
                                                std::free(names[index]);
                                            std::free(names);
                                        },
                                        manager};
        // Every property request is answered with an empty list.
        callbacks->get_properties = {[](SmsConn asking, SmPointer) { SmsReturnProperties(asking, 0, nullptr); },
                                     manager};
        return 1;
    }

    static Status registerClient(SmsConn client, SmPointer manager, char *previousId)
    {
        // The previous id belongs to the callback and is ignored. The new id is freed after the
        // reply, which is given to the client.
        std::free(previousId);
        char *id = SmsGenerateClientID(client);
        SmsRegisterClientReply(client, id);
        std::free(id);
        static_cast<SessionManager *>(manager)->m_registered.push_back(client);
        // A new client saves its state at once, as the protocol asks of a manager.
        SmsSaveYourself(client, SmSaveLocal, False, SmInteractStyleNone, False);
        return 1;
    }

    static void interactRequest(SmsConn client, SmPointer, int)
    {
        // Interaction is granted at once; there is no other client to wait for.
        SmsInteract(client);
    }

    static void saveYourselfDone(SmsConn client, SmPointer manager, Bool)
    {
        auto *self = static_cast<SessionManager *>(manager);
        // Outside endSession, a save ends here; during it, each finished save is answered with
        // die.
        if (self->m_ending)
            SmsDie(client);
    }

    static void closeConnection(SmsConn client, SmPointer manager, int count, char **reasons)
    {
        SmFreeReasons(count, reasons);
        auto *self = static_cast<SessionManager *>(manager);
        std::erase(self->m_registered, static_cast<void *>(client));
        // The ICE connection is read before SmsCleanUp ends the client's libSM state.
        IceConn connection = SmsGetIceConnection(client);
        SmsCleanUp(client);
        self->forget(connection);
    }
};

SessionManager::SessionManager()
{
    // A broken connection is closed here; ICE's own handler would end the test program.
    IceSetIOErrorHandler([](IceConn) {});
    // On failure the libraries write their message into this buffer, and it becomes problem().
    char error[256] = {};
    // The last callback is the host-based authentication procedure, and it accepts every host.
    if (!SmsInitialize("Tarnwick tests", "1.0", Callbacks::newClient, this, [](char *) -> Bool { return True; },
                       sizeof error, error)) {
        m_problem = error;
        return;
    }
    IceListenObj *listeners = nullptr;
    if (!IceListenForConnections(&m_listenerCount, &listeners, sizeof error, error)) {
        m_problem = error;
        return;
    }
    m_listeners = reinterpret_cast<void **>(listeners);
    std::vector<IceListenObj> local;
    for (int index = 0; index < m_listenerCount; ++index) {
        IceListenObj listener = listeners[index];
        IceSetHostBasedAuthProc(listener, [](char *) -> Bool { return True; });
        char *name = IceGetListenConnectionString(listener);
        // ICE connection strings name their transport first, so local ones begin with "local/".
        const bool isLocal = std::string(name).starts_with("local/");
        std::free(name);
        const int fd = IceGetListenConnectionNumber(listener);
        if (!isLocal) {
            // Network sockets stop listening; their descriptors stay taken until the objects go.
            const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::dup2(null, fd);
            ::close(null);
            continue;
        }
        local.push_back(listener);
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        // One notifier per local listener; becoming readable means a client is connecting.
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, listener] { accept(listener); });
        m_notifiers.push_back(std::move(notifier));
    }
    if (local.empty()) {
        m_problem = "no local socket to listen on";
        return;
    }
    // The address lists only the local listeners, so clients never try the closed network ones.
    char *address = IceComposeNetworkIdList(int(local.size()), local.data());
    m_address = address;
    std::free(address);
}

SessionManager::~SessionManager()
{
    // The notifiers go before the listeners are freed, so none of them is left watching a released
    // descriptor.
    m_notifiers.clear();
    if (m_listeners)
        IceFreeListenObjs(m_listenerCount, reinterpret_cast<IceListenObj *>(m_listeners));
}

void SessionManager::endSession()
{
    m_ending = true;
    // Each client is asked for a full save with shutdown set and no interaction; the die follows
    // in saveYourselfDone.
    for (void *client : m_registered)
        SmsSaveYourself(static_cast<SmsConn>(client), SmSaveBoth, True, SmInteractStyleNone, False);
}

void SessionManager::accept(void *listener)
{
    IceAcceptStatus status;
    IceConn connection = IceAcceptConnection(static_cast<IceListenObj>(listener), &status);
    // A failed accept leaves nothing to watch.
    if (connection)
        watch(connection);
}

void SessionManager::watch(void *connection)
{
    auto *ice = static_cast<IceConn>(connection);
    auto notifier = std::make_unique<QSocketNotifier>(IceConnectionNumber(ice), QSocketNotifier::Read);
    // This tag lets forget find the notifier. Listener notifiers carry no tag, so their value is
    // null and never matches a connection.
    notifier->setProperty("connection", QVariant::fromValue(connection));
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, ice] {
        if (IceProcessMessages(ice, nullptr, nullptr) == IceProcessMessagesIOError)
            forget(ice);
    });
    m_notifiers.push_back(std::move(notifier));
}

void SessionManager::forget(void *connection)
{
    for (std::unique_ptr<QSocketNotifier> &notifier : m_notifiers) {
        if (notifier && notifier->property("connection").value<void *>() == connection) {
            notifier->setEnabled(false);
            // deleteLater, because forget can run inside this same notifier's activated signal,
            // where deleting it at once would destroy the sender mid-emission.
            notifier.release()->deleteLater();
        }
    }
    // Removes the slots that release left null.
    std::erase(m_notifiers, nullptr);
    auto *ice = static_cast<IceConn>(connection);
    // With shutdown negotiation off, the close happens at once, without waiting on the peer.
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
}
