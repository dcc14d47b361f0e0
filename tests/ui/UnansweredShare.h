#pragma once

#include <string>
#include <sys/types.h>

// A network share whose server stopped answering, as a hung sshfs or a hard NFS mount is: a FUSE
// mount whose device nobody reads, so that every call that reaches it waits. It lives in a mount
// namespace of its own, held by a helper process, where a tmpfs covers /media and the share is
// mounted at /media/NAME: no other program on the machine meets it. Processes join that namespace
// with joinInChild(). Root only. The connection is aborted (its device closed, so that every call
// waiting on it returns with an error) and the namespace let go when the object goes.
class UnansweredShare
{
public:
    explicit UnansweredShare(const std::string &name);
    ~UnansweredShare();
    UnansweredShare(const UnansweredShare &) = delete;
    UnansweredShare &operator=(const UnansweredShare &) = delete;

    bool isMounted() const { return m_namespace >= 0; }
    // Why there is no share, for the test's message.
    const std::string &failure() const { return m_failure; }
    // Where the share is mounted inside the namespace.
    const std::string &path() const { return m_path; }

    // In a child between fork and exec (async-signal-safe): enters the share's namespace.
    bool joinInChild() const;
    // Ends the connection now: whatever waits on the share gets an error.
    void abort();

private:
    std::string m_path;
    std::string m_failure;
    int m_device = -1;
    int m_namespace = -1;
    pid_t m_holder = -1;
    int m_release = -1;
};
