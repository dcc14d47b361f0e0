/*
 * Unmounts and powers off the volume at a path, after a registered approval callback has been
 * shown the request. approveThen gives the path to the callback on its context's thread. An
 * AfterApproval held by that call runs the unmount once the call has run or been dropped, so the
 * callback cannot stop the unmount. A /dev source goes through udisksctl when it is on the PATH;
 * otherwise, or when udisksctl refuses, umount2 is retried while the volume is busy.
 */
#include "VolumeUnmounter.h"

#include <QObject>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <csignal>
#include <spawn.h>
#include <thread>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "MainThread.h"
#include "MountTable.h"

// Passed to posix_spawn so that the child inherits this process's environment.
extern char **environ;

namespace
{
// Searches the PATH folders in order, or /usr/bin and /bin when PATH is unset. Empty components
// are skipped, so "/a::/b" tries only /a and /b, and a trailing colon ends the loop after one
// empty, skipped component.
std::optional<std::string> executableInPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t colon = folders.find(':', start);
        const std::string folder = folders.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return std::nullopt;
}

// Runs the program with its arguments, no shell; true when it exits with 0.
bool run(const std::string &program, const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    // The program gets SIGPIPE back as it expects; Tarnwick itself ignores it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    // This is posix_spawn, not posix_spawnp, so program must already be a path, as
    // executableInPath returns.
    const int spawned = posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return false;
    int status = 0;
    // Retried when a signal interrupts the wait; a child ended by a signal counts as a failure
    // below.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string withoutFinalSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A volume is busy for an instant whenever something looks at it (the background watcher
// resolving its roots, a desktop indexer): a refusal for that reason is retried for a while.
bool unmountRetryingWhileBusy(const std::string &mountPoint)
{
    // The pause doubles from 5 ms up to a 250 ms cap (5, 10, 20, … 160, 250, 250). A retry is
    // given up when its pause would pass the three-second deadline, and any error other than EBUSY
    // fails at once.
    constexpr auto patience = std::chrono::seconds(3);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::milliseconds(5);
    while (umount2(mountPoint.c_str(), 0) != 0) {
        if (errno != EBUSY || std::chrono::steady_clock::now() + pause > deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(250));
    }
    return true;
}

bool unmountNow(const std::string &path)
{
    const std::string mountPoint = withoutFinalSlashes(path);
    // A path that is not mounted fails without any attempt; "/media/STICK/" is looked up as
    // "/media/STICK".
    const std::optional<MountEntry> mount = MountTable::current().mountAt(mountPoint);
    if (!mount)
        return false;
    if (mount->source.starts_with("/dev/")) {
        if (const std::optional<std::string> udisksctl = executableInPath("udisksctl")) {
            if (run(*udisksctl, {"unmount", "--no-user-interaction", "-b", mount->source})) {
                // The result of power-off is ignored, because the volume is already unmounted.
                run(*udisksctl, {"power-off", "--no-user-interaction", "-b", mount->source});
                return true;
            }
        }
    }
    // Reached when the source is not under /dev, or when udisksctl is missing or fails.
    return unmountRetryingWhileBusy(mountPoint);
}

struct Approval
{
    std::mutex mutex;
    QPointer<QObject> context;
    VolumeUnmounter::ApprovalCallback callback;
};

Approval &approval()
{
    // Allocated once and never freed, so it is not destroyed during static destruction at exit.
    static Approval *shared = new Approval;
    return *shared;
}

// Runs its step when the last holder lets go: after the approval callback has run, or when the
// callback's thread dropped the request unrun (its context went away), so the unmount always follows.
class AfterApproval
{
public:
    explicit AfterApproval(std::function<void()> next) : m_next(std::move(next)) {}
    ~AfterApproval() { m_next(); }
    AfterApproval(const AfterApproval &) = delete;
    AfterApproval &operator=(const AfterApproval &) = delete;

private:
    std::function<void()> m_next;
};

void approveThen(const std::string &path, std::function<void()> next)
{
    // The step runs when the last copy of this pointer goes. On the early and same-thread paths
    // that is at return, after lock (made later) has unlocked. Otherwise it is when Qt destroys
    // the queued lambda.
    auto after = std::make_shared<AfterApproval>(std::move(next));
    Approval &shared = approval();
    std::unique_lock lock(shared.mutex);
    if (!shared.context || !shared.callback)
        return;
    // On the context's own thread the callback runs at once, outside the lock, so that it may set
    // or clear the registration without deadlocking.
    if (shared.context->thread() == QThread::currentThread()) {
        const VolumeUnmounter::ApprovalCallback callback = shared.callback;
        lock.unlock();
        callback(path);
        return;
    }
    // Qt destroys the lambda after running it, or unrun if the context is deleted first; either
    // way the copy of after goes and the step follows.
    QMetaObject::invokeMethod(
        shared.context.data(), [path, callback = shared.callback, after] { callback(path); }, Qt::QueuedConnection);
}
}

void VolumeUnmounter::setApprovalCallback(QObject *context, ApprovalCallback callback)
{
    Approval &shared = approval();
    std::lock_guard lock(shared.mutex);
    // Because it is a QPointer, the registration lapses by itself when the context object is
    // destroyed.
    shared.context = context;
    shared.callback = std::move(callback);
}

void VolumeUnmounter::clearApprovalCallback(QObject *context)
{
    Approval &shared = approval();
    std::lock_guard lock(shared.mutex);
    // Only the registered context can clear it, so a stale owner leaves a newer registration in
    // place.
    if (shared.context != context)
        return;
    shared.context = nullptr;
    shared.callback = nullptr;
}

void VolumeUnmounter::unmountAndEjectDeviceAtPathAsync(const std::string &path, Completion completion)
{
    // The step may run on the context's thread; the detached thread keeps the umount retries and
    // udisksctl waits off it.
    approveThen(path, [path, completion = std::move(completion)] {
        std::thread([path, completion] {
            const bool unmounted = unmountNow(path);
            MainThread::post([completion, unmounted] { completion(unmounted); });
        }).detach();
    });
}

bool VolumeUnmounter::unmountAndEjectDeviceAtPath(const std::string &path)
{
    // Blocks until the approval step has run or been dropped, then unmounts on the calling thread.
    // On the context's own thread the callback runs inline, so the wait ends at once.
    auto approved = std::make_shared<std::promise<void>>();
    std::future<void> done = approved->get_future();
    approveThen(path, [approved] { approved->set_value(); });
    done.wait();
    return unmountNow(path);
}
