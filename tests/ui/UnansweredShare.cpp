/*
 * Creates a FUSE mount that no process serves, inside a private mount namespace kept alive by a
 * forked helper. The constructor opens /dev/fuse and forks. The helper builds the namespace,
 * mounts the device on the path, reports a step number and errno through the ready pipe, then
 * blocks on the release pipe. The parent reads that report and opens the helper's /proc namespace
 * link, which joinInChild passes to setns. The destructor aborts, closes its descriptors, then
 * kills and reaps the helper.
 */
#include "UnansweredShare.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// The steps of the helper process, as it reports the one that failed.
const char *const steps[] = {"", "unshare(CLONE_NEWNS)", "making the mounts private", "mounting a tmpfs on /media",
                             "making the mount point", "mounting the FUSE share"};

// In the helper, between fork and _exit: system calls only.
[[noreturn]] void holdNamespace(int device, const char *mountPoint, const char *options, int ready, int release)
{
    // If the test process dies, the helper gets SIGKILL, so the namespace does not outlive the
    // test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    unsigned char step = 0;
    if (unshare(CLONE_NEWNS) != 0)
        step = 1;
    else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        step = 2;
    else if (mount("tmpfs", "/media", "tmpfs", 0, "mode=0755") != 0)
        step = 3;
    else if (mkdir(mountPoint, 0755) != 0)
        step = 4;
    else if (mount("server:/export", mountPoint, "fuse.sshfs", MS_NOSUID | MS_NODEV, options) != 0)
        step = 5;
    // Read right after the chain, so it is the errno of the call that failed; when step is 0 the
    // parent ignores it.
    const int error = errno;
    // Only the test holds the device: closing it there ends the connection.
    close(device);
    // One step byte followed by the raw int, the same size the parent reads.
    unsigned char report[1 + sizeof error];
    report[0] = step;
    std::memcpy(report + 1, &error, sizeof error);
    if (write(ready, report, sizeof report) != static_cast<ssize_t>(sizeof report) || step != 0)
        _exit(1);
    char byte;
    // Blocks until the test closes its end of the pipe (read returns 0) or dies; EINTR retries the
    // read, so a signal does not end the hold.
    while (read(release, &byte, 1) > 0 || errno == EINTR) {
    }
    _exit(0);
}
}

UnansweredShare::UnansweredShare(const std::string &name)
    : m_path("/media/" + name)
{
    if (geteuid() != 0) {
        m_failure = "a FUSE mount in a mount namespace of its own needs root";
        return;
    }
    m_device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (m_device < 0) {
        m_failure = std::string("/dev/fuse: ") + std::strerror(errno);
        return;
    }
    int ready[2];
    int release[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        m_failure = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    if (pipe2(release, O_CLOEXEC) != 0) {
        m_failure = std::string("pipe: ") + std::strerror(errno);
        close(ready[0]);
        close(ready[1]);
        return;
    }
    // Made before the fork: the helper may not allocate.
    const std::string options = "fd=" + std::to_string(m_device) + ",rootmode=40000,user_id=0,group_id=0";
    // The child gets the same descriptor number for the device, so the fd= option made above names
    // it in the helper too.
    m_holder = fork();
    if (m_holder == 0)
        holdNamespace(m_device, m_path.c_str(), options.c_str(), ready[1], release[0]);
    // The parent must drop its copy of the ready write end, or a helper that exits without writing
    // would never give EOF to the read.
    close(ready[1]);
    close(release[0]);
    m_release = release[1];

    unsigned char report[1 + sizeof(int)] = {};
    pollfd answer{ready[0], POLLIN, 0};
    // Waits at most 30 s. A failed fork leaves m_holder at -1 and skips the poll; a helper that
    // wrote less than the full report gives a short read.
    const bool answered = m_holder > 0 && poll(&answer, 1, 30000) == 1
                          && read(ready[0], report, sizeof report) == static_cast<ssize_t>(sizeof report);
    close(ready[0]);
    int error = 0;
    std::memcpy(&error, report + 1, sizeof error);
    if (!answered)
        m_failure = "the helper process holding the namespace did not answer";
    else if (report[0] != 0)
        m_failure = std::string(steps[report[0] < std::size(steps) ? report[0] : 0]) + ": " + std::strerror(error);
    else
        m_namespace = open(("/proc/" + std::to_string(m_holder) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    if (m_namespace < 0 && m_failure.empty())
        m_failure = std::string("the namespace could not be opened: ") + std::strerror(errno);
}

UnansweredShare::~UnansweredShare()
{
    // The device is closed first, so every call blocked on the share returns before the helper is
    // killed.
    abort();
    if (m_namespace >= 0)
        close(m_namespace);
    if (m_release >= 0)
        close(m_release);
    if (m_holder > 0) {
        kill(m_holder, SIGKILL);
        waitpid(m_holder, nullptr, 0);
    }
}

bool UnansweredShare::joinInChild() const
{
    return setns(m_namespace, CLONE_NEWNS) == 0;
}

void UnansweredShare::abort()
{
    if (m_device < 0)
        return;
    close(m_device);
    m_device = -1;
}
