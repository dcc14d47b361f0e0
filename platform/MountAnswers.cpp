#include "MountAnswers.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

#include "MainThread.h"
#include "MountTable.h"

namespace
{
using Clock = std::chrono::steady_clock;

// A probe of the mount goes with a call at most this often: one that answered just now answers.
constexpr std::chrono::seconds probeInterval{1};
// An idle thread waits this long for the next call before it ends.
constexpr std::chrono::seconds idleLifetime{10};

// A mount as it is mounted now: mounted again, it is another one.
using MountKey = std::tuple<int, unsigned, unsigned, std::string>;

MountKey keyOf(const MountEntry &mount)
{
    return MountKey{mount.mountId, mount.major, mount.minor, mount.mountPoint};
}

std::optional<MountKey> keyOf(const std::optional<MountEntry> &mount)
{
    return mount ? std::optional(keyOf(*mount)) : std::nullopt;
}

// The mount that holds the path by its text, without reaching the file system.
std::optional<MountEntry> mountNamedBy(const std::string &path)
{
    if (path.empty() || path.front() != '/')
        return std::nullopt;
    return MountTable::snapshot().table->mountForPath(path);
}

// Threads that outlive the calls they run: one left waiting on a dead share stays with it, and
// the next call gets another thread.
class Workers
{
public:
    void run(std::function<void()> task)
    {
        std::unique_lock lock(m_mutex);
        m_tasks.push_back(std::move(task));
        if (m_idle >= m_tasks.size()) {
            m_wake.notify_one();
            return;
        }
        try {
            std::thread([this] { work(); }).detach();
        } catch (const std::system_error &) {
            // No thread to be had: the call is made here, as it would be without this class.
            std::function<void()> inline_ = std::move(m_tasks.back());
            m_tasks.pop_back();
            lock.unlock();
            inline_();
        }
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_tasks.empty()) {
                ++m_idle;
                const bool woken = m_wake.wait_for(lock, idleLifetime, [this] { return !m_tasks.empty(); });
                --m_idle;
                if (!woken)
                    return;
            }
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::size_t m_idle = 0;
};

// One call waiting for its answer: a mount's probe (its statvfs), or a call on a path.
struct Waiting
{
    std::string path;
    std::optional<MountKey> mount;
    bool probesMount = false;
    Clock::time_point since;
    bool done = false;
    std::optional<struct statvfs> status;
};

class State
{
public:
    static State &shared()
    {
        static State *state = new State;
        return *state;
    }

    bool ask(const std::string &path, std::function<void()> call)
    {
        const std::optional<MountEntry> mount = mountNamedBy(path);
        const std::optional<MountKey> key = keyOf(mount);
        const Clock::time_point now = Clock::now();
        auto waiting = std::make_shared<Waiting>(Waiting{path, key, false, now, false, std::nullopt});
        std::shared_ptr<Waiting> probe;
        {
            std::lock_guard lock(m_mutex);
            if (!answersLocked(path, key, now))
                return false;
            // The mount is asked too, first: when the call gets no answer, the probe tells whether
            // the mount is the one that does not answer, or a link led the call elsewhere.
            if (mount && !pendingProbeLocked(*key)) {
                const auto probed = m_lastProbed.find(*key);
                if (probed == m_lastProbed.end() || now - probed->second >= probeInterval)
                    probe = registerProbeLocked(*mount, now);
            }
            m_waiting.push_back(waiting);
        }
        if (probe)
            dispatchProbe(probe);
        m_workers.run([this, waiting, call = std::move(call)] {
            // A call that throws gave no answer.
            try {
                call();
            } catch (...) {
            }
            finish(waiting);
        });
        std::unique_lock lock(m_mutex);
        return m_answered.wait_until(lock, now + MountAnswers::answerTime, [&waiting] { return waiting->done; });
    }

    std::optional<struct statvfs> statMount(const MountEntry &mount)
    {
        const MountKey key = keyOf(mount);
        const Clock::time_point now = Clock::now();
        std::unique_lock lock(m_mutex);
        if (!answersLocked(mount.mountPoint, key, now))
            return std::nullopt;
        std::shared_ptr<Waiting> probe = pendingProbeLocked(key);
        if (!probe) {
            probe = registerProbeLocked(mount, now);
            lock.unlock();
            dispatchProbe(probe);
            lock.lock();
        }
        if (!m_answered.wait_until(lock, probe->since + MountAnswers::answerTime, [&probe] { return probe->done; }))
            return std::nullopt;
        return probe->status;
    }

    bool answers(const std::string &path, const std::optional<MountKey> &key)
    {
        std::lock_guard lock(m_mutex);
        return answersLocked(path, key, Clock::now());
    }

private:
    bool answersLocked(const std::string &path, const std::optional<MountKey> &key, Clock::time_point now) const
    {
        for (const std::shared_ptr<Waiting> &waiting : m_waiting) {
            if (now - waiting->since < MountAnswers::answerTime)
                continue;
            if (waiting->probesMount ? key && waiting->mount == key : pathHasComponentPrefix(path, waiting->path))
                return false;
        }
        return true;
    }

    std::shared_ptr<Waiting> pendingProbeLocked(const MountKey &key) const
    {
        for (const std::shared_ptr<Waiting> &waiting : m_waiting) {
            if (waiting->probesMount && waiting->mount == key)
                return waiting;
        }
        return nullptr;
    }

    std::shared_ptr<Waiting> registerProbeLocked(const MountEntry &mount, Clock::time_point now)
    {
        auto probe = std::make_shared<Waiting>(Waiting{mount.mountPoint, keyOf(mount), true, now, false, std::nullopt});
        m_waiting.push_back(probe);
        return probe;
    }

    void dispatchProbe(const std::shared_ptr<Waiting> &probe)
    {
        m_workers.run([this, probe] {
            struct statvfs status;
            const bool read = ::statvfs(probe->path.c_str(), &status) == 0;
            {
                std::lock_guard lock(m_mutex);
                if (read)
                    probe->status = status;
                const Clock::time_point now = Clock::now();
                m_lastProbed[*probe->mount] = now;
                // Mounts come and go all session: only the recent ones are kept.
                std::erase_if(m_lastProbed, [now](const auto &entry) { return now - entry.second > probeInterval; });
            }
            finish(probe);
        });
    }

    void finish(const std::shared_ptr<Waiting> &waiting)
    {
        {
            std::lock_guard lock(m_mutex);
            waiting->done = true;
            m_waiting.remove(waiting);
        }
        m_answered.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::list<std::shared_ptr<Waiting>> m_waiting;
    std::map<MountKey, Clock::time_point> m_lastProbed;
    Workers m_workers;
};
}

bool MountAnswers::askFor(const std::string &path, std::function<void()> call)
{
    return State::shared().ask(path, std::move(call));
}

bool MountAnswers::isMainThread()
{
    return MainThread::isCurrent();
}

std::optional<struct statvfs> MountAnswers::statMount(const MountEntry &mount)
{
    return State::shared().statMount(mount);
}

bool MountAnswers::answersNow(const std::string &path)
{
    const std::optional<MountEntry> mount = mountNamedBy(path);
    if (mount)
        statMount(*mount);
    return State::shared().answers(path, keyOf(mount));
}

bool MountAnswers::answers(const std::string &path)
{
    return State::shared().answers(path, keyOf(mountNamedBy(path)));
}
