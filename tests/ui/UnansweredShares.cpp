#include "UnansweredShares.h"

#include <QCoreApplication>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// The helper's steps, by the number it reports for the one that failed.
const char *const steps[] = {"", "unshare(CLONE_NEWNS)", "making the mounts private", "mounting a tmpfs on /media"};

// In the helper, between fork and _exit: system calls only. It makes the namespace, then holds it
// until the test closes its end of the pipe (or ends).
[[noreturn]] void holdNamespace(int ready, int release)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    unsigned char step = 0;
    if (unshare(CLONE_NEWNS) != 0)
        step = 1;
    else if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        step = 2;
    else if (mount("tmpfs", "/media", "tmpfs", 0, "mode=0755") != 0)
        step = 3;
    const int error = errno;
    unsigned char report[1 + sizeof error];
    report[0] = step;
    std::memcpy(report + 1, &error, sizeof error);
    if (write(ready, report, sizeof report) != static_cast<ssize_t>(sizeof report) || step != 0)
        _exit(1);
    char byte;
    while (read(release, &byte, 1) > 0 || errno == EINTR) {
    }
    _exit(0);
}

std::string mountOptions(int device)
{
    return "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0";
}

// A share of the device at the folder: nobody ever reads the device, so no call there is answered.
bool mountUnanswered(const char *mountPoint, const char *options)
{
    return mount("server:/export", mountPoint, "fuse.sshfs", MS_NOSUID | MS_NODEV, options) == 0;
}

// Enters the namespace with the holder's root and folder: setns alone gives the namespace's own
// root, which is not this program's where it runs in a chroot or a container.
bool enter(int space, int root, int folder)
{
    return setns(space, CLONE_NEWNS) == 0 && fchdir(root) == 0 && chroot(".") == 0 && fchdir(folder) == 0;
}

// In a child between fork and _exit: mounts the share in the namespace; the exit status is 0 or
// the errno of the step that failed.
[[noreturn]] void mountShare(int space, int root, int folder, int device, const char *mountPoint, const char *options)
{
    if (!enter(space, root, folder))
        _exit(errno);
    if (mkdir(mountPoint, 0755) != 0)
        _exit(errno);
    // Only the test holds the device: closing it there ends the connection.
    const int status = mountUnanswered(mountPoint, options) ? 0 : errno;
    close(device);
    _exit(status);
}
}

UnansweredShares::UnansweredShares()
{
    if (geteuid() != 0) {
        m_failure = "FUSE mounts in a mount namespace of their own need root";
        return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        m_failure = std::string("/dev/fuse: ") + std::strerror(errno);
        return;
    }
    int ready[2];
    int release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) {
        m_failure = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    m_holder = fork();
    if (m_holder == 0)
        holdNamespace(ready[1], release[0]);
    close(ready[1]);
    close(release[0]);
    m_release = release[1];

    unsigned char report[1 + sizeof(int)] = {};
    pollfd answer{ready[0], POLLIN, 0};
    const bool answered = m_holder > 0 && poll(&answer, 1, 30000) == 1
                          && read(ready[0], report, sizeof report) == static_cast<ssize_t>(sizeof report);
    close(ready[0]);
    int error = 0;
    std::memcpy(&error, report + 1, sizeof error);
    if (!answered)
        m_failure = "the helper process holding the namespace did not answer";
    else if (report[0] != 0)
        m_failure = std::string(steps[report[0] < std::size(steps) ? report[0] : 0]) + ": " + std::strerror(error);
    else if (!openHoldersPlaces())
        m_failure = std::string("the namespace could not be opened: ") + std::strerror(errno);
}

bool UnansweredShares::openHoldersPlaces()
{
    const std::string holder = "/proc/" + std::to_string(m_holder);
    m_root = open((holder + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    m_folder = open((holder + "/cwd").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_root < 0 || m_folder < 0)
        return false;
    m_namespace = open((holder + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    return m_namespace >= 0;
}

UnansweredShares::~UnansweredShares()
{
    abort();
    for (const int descriptor : {m_namespace, m_root, m_folder}) {
        if (descriptor >= 0)
            close(descriptor);
    }
    if (m_release >= 0)
        close(m_release);
    if (m_holder > 0) {
        kill(m_holder, SIGKILL);
        waitpid(m_holder, nullptr, 0);
    }
}

std::string UnansweredShares::mount(const std::string &name)
{
    if (!isReady())
        return {};
    const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        m_failure = std::string("/dev/fuse: ") + std::strerror(errno);
        return {};
    }
    m_devices.push_back(device);
    // Made before the fork: the child may not allocate.
    const std::string mountPoint = "/media/" + name;
    const std::string options = mountOptions(device);
    const pid_t child = fork();
    if (child == 0)
        mountShare(m_namespace, m_root, m_folder, device, mountPoint.c_str(), options.c_str());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        m_failure = "mounting the share at " + mountPoint + ": "
                    + (child > 0 && WIFEXITED(status) ? std::strerror(WEXITSTATUS(status)) : "the child failed");
        return {};
    }
    return mountPoint;
}

bool UnansweredShares::joinInChild() const
{
    return enter(m_namespace, m_root, m_folder);
}

UnansweredShares::TestRun UnansweredShares::runTest(const std::string &test, const std::string &variable,
                                                   const std::string &value) const
{
    // Started with fork and exec, not QProcess: ThreadSanitizer does not see how Qt starts a child,
    // and then loses track of this process's locks. The program enters the namespace through
    // nsenter, as a program under ThreadSanitizer has a thread of its own, even in a child between
    // fork and exec, and setns refuses a mount namespace to a process of several threads.
    // Everything is made before the fork: the child may not allocate.
    std::string enter = "/usr/bin/nsenter";
    // The holder's root and folder too: setns gives the namespace's own root, which is not this
    // program's where it runs in a chroot or a container.
    std::string target = "--target=" + std::to_string(m_holder);
    std::string space = "--mount";
    std::string root = "--root";
    std::string folder = "--wd";
    std::string end = "--";
    std::string program = QCoreApplication::applicationFilePath().toStdString();
    std::string filter = "--gtest_filter=" + test;
    std::vector<std::string> environment{variable + "=" + value};
    for (char **entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with(variable + "="))
            environment.emplace_back(*entry);
    }
    std::vector<char *> arguments{enter.data(), target.data(), space.data(), root.data(), folder.data(), end.data(), program.data(), filter.data(), nullptr};
    std::vector<char *> environmentEntries;
    for (std::string &entry : environment)
        environmentEntries.push_back(entry.data());
    environmentEntries.push_back(nullptr);

    TestRun run;
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        run.output = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    const pid_t child = fork();
    if (child == 0) {
        if (dup2(output[1], STDOUT_FILENO) < 0 || dup2(output[1], STDERR_FILENO) < 0)
            _exit(125);
        execve(enter.c_str(), arguments.data(), environmentEntries.data());
        _exit(127);
    }
    close(output[1]);
    if (child < 0) {
        close(output[0]);
        run.output = std::string("fork: ") + std::strerror(errno);
        return run;
    }
    // Everything it writes, until it ends or two minutes have passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool ended = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd readable{output[0], POLLIN, 0};
        const int polled = left > 0 ? poll(&readable, 1, static_cast<int>(left)) : 0;
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        char buffer[4096];
        const ssize_t read = ::read(output[0], buffer, sizeof buffer);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0) {
            ended = true;
            break;
        }
        run.output.append(buffer, static_cast<std::size_t>(read));
    }
    close(output[0]);
    if (!ended) {
        kill(child, SIGKILL);
        run.output += "\n(ended after two minutes)";
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.passed = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0
                 && run.output.find("[  PASSED  ] 1 test") != std::string::npos;
    if (!run.passed)
        run.output += "\n(status " + std::to_string(status) + ")";
    return run;
}

int UnansweredShares::mountOn(const std::string &folder)
{
    const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0 || mountUnanswered(folder.c_str(), mountOptions(device).c_str()))
        return device;
    const int error = errno;
    close(device);
    errno = error;
    return -1;
}

void UnansweredShares::abort()
{
    for (const int device : m_devices)
        close(device);
    m_devices.clear();
}
