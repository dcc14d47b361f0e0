#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Network shares whose server stopped answering, as a hung sshfs or a hard NFS mount is: FUSE
// mounts whose device nobody reads, so that every call that reaches one waits. They live in a
// mount namespace of their own, held by a helper process, where a tmpfs covers /media: no other
// program on the machine meets them. Processes join the namespace with joinInChild(). Root only.
// Every share's connection is aborted (its device closed, so that every call waiting on it
// returns with an error) and the namespace let go when the object goes.
class UnansweredShares
{
public:
    UnansweredShares();
    ~UnansweredShares();
    UnansweredShares(const UnansweredShares &) = delete;
    UnansweredShares &operator=(const UnansweredShares &) = delete;

    bool isReady() const { return m_namespace >= 0; }
    // Why there is no namespace or share, for the test's message.
    const std::string &failure() const { return m_failure; }

    // Mounts a share at /media/NAME in the namespace, now; its path, or empty (see failure()).
    std::string mount(const std::string &name);
    // In a child between fork and exec (async-signal-safe): enters the namespace.
    bool joinInChild() const;
    // Runs this test program again in the namespace (entered through nsenter), for the one test
    // named, with the environment variable set to the value: whether the test passed there, and
    // what the program wrote.
    struct TestRun
    {
        bool passed = false;
        std::string output;
    };
    TestRun runTest(const std::string &test, const std::string &variable, const std::string &value) const;
    // In a process that runs in the namespace: a share mounted on the folder now, hiding what the
    // folder holds, as a share reached there that stops answering. Its device, which the caller
    // closes to end the share's connection; -1 (errno set) when it could not be mounted.
    static int mountOn(const std::string &folder);
    // Ends every share's connection now: whatever waits on one gets an error.
    void abort();

private:
    // Opens the holder's namespace, root and folder; false (errno set) when one cannot be opened.
    bool openHoldersPlaces();

    std::string m_failure;
    std::vector<int> m_devices;
    int m_namespace = -1;
    // The holder's root and folder, which a process entering the namespace takes.
    int m_root = -1;
    int m_folder = -1;
    pid_t m_holder = -1;
    int m_release = -1;
};
