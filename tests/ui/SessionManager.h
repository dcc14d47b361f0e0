#pragma once

#include <QSocketNotifier>

#include <memory>
#include <string>
#include <vector>

// A desktop session's manager, speaking the X session management protocol as the desktop's does:
// a program started with its address in SESSION_MANAGER registers with it, and at the session's
// end it is asked to save itself and then told to die. It listens on a local socket only.
class SessionManager
{
public:
    SessionManager();
    ~SessionManager();
    SessionManager(const SessionManager &) = delete;
    SessionManager &operator=(const SessionManager &) = delete;

    // Why it could not listen, empty when it does.
    const std::string &problem() const { return m_problem; }
    // For SESSION_MANAGER.
    const std::string &address() const { return m_address; }
    int registeredClients() const { return int(m_registered.size()); }
    // The logout: every registered client is asked to save itself for a shutdown and, once it has
    // answered, told to die.
    void endSession();

    // The protocol's callbacks.
    struct Callbacks;

private:
    void accept(void *listener);
    void watch(void *connection);
    void forget(void *connection);

    std::string m_problem;
    std::string m_address;
    int m_listenerCount = 0;
    void **m_listeners = nullptr;
    std::vector<void *> m_registered;
    bool m_ending = false;
    std::vector<std::unique_ptr<QSocketNotifier>> m_notifiers;
};
