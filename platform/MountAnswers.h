#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/statvfs.h>

#include "TallowExport.h"

struct MountEntry;

// Whether mounted file systems answer. A share whose server stopped answering (a hung sshfs, a
// hard NFS mount) holds every system call that reaches it until the server is back, so a call
// that must not wait that long is made here: on a thread of its own, and waited for at most
// answerTime. A call left unanswered that long makes its mount count as not answering, and its
// path too (a link may lead elsewhere), until the call returns; meanwhile calls there fail at
// once without reaching the file system, so one dead share holds up nothing else and ties up
// no more threads.
class TALLOW_EXPORT MountAnswers
{
public:
    static constexpr std::chrono::milliseconds answerTime{2000};

    // The call, which reaches the file system at the absolute path, made on a thread of its own;
    // nullopt when it gave no answer within answerTime, or when the path's mount (by the path's
    // text) or the path does not answer, and then the call is not made. The call must own what it
    // uses: it may run on after its caller has given up on it.
    template<typename Result>
    static std::optional<Result> ask(const std::string &path, std::function<Result()> call);
    // The same on the main thread, which must never wait for a mount; elsewhere the call is made
    // right away.
    template<typename Result>
    static std::optional<Result> reach(const std::string &path, std::function<Result()> call);

    // The mount's statvfs record; nullopt when the mount does not answer or statvfs fails. A call
    // made while another is waiting for the mount shares that one's answer.
    static std::optional<struct statvfs> statMount(const MountEntry &mount);
    // Asks the mount holding the path (by its text) whether it answers, within answerTime.
    static bool answersNow(const std::string &path);

    // What is known without asking: no call on the path's mount (by the path's text), or on the
    // path or a folder above it, has waited for its answer longer than answerTime.
    static bool answers(const std::string &path);

private:
    // Runs the call on a thread of its own; true once it returned within answerTime.
    static bool askFor(const std::string &path, std::function<void()> call);
    static bool isMainThread();
};

template<typename Result>
std::optional<Result> MountAnswers::ask(const std::string &path, std::function<Result()> call)
{
    auto result = std::make_shared<std::optional<Result>>();
    if (!askFor(path, [result, call = std::move(call)] { *result = call(); }))
        return std::nullopt;
    return std::move(*result);
}

template<typename Result>
std::optional<Result> MountAnswers::reach(const std::string &path, std::function<Result()> call)
{
    if (isMainThread())
        return ask(path, std::move(call));
    return call();
}
