/*
 * Support shared by the tests: two loops that pump the Qt event queue in short slices, a temporary
 * folder removed with its contents on destruction, small file helpers, and a retry loop for a file
 * a background watcher should remove.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

bool runEventLoopUntil(const std::function<bool()> &predicate, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeout.count())
            return predicate();
        // Each slice handles events for at most 5 ms, then delivers events posted meanwhile; the
        // 200 µs sleep gives other threads time to run.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents();
        QThread::usleep(200);
    }
    return true;
}

void runEventLoopFor(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
}

TemporaryDirectory::TemporaryDirectory()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
    // mkdtemp rewrites the six X's in place, which is why the string's own buffer is passed.
    char *made = mkdtemp(pattern.data());
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    m_path = made;
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    // Test folders hold nothing but what the test made; make everything removable first.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

void writeFile(const std::string &path, const std::string &contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // ASSERT_TRUE returns from writeFile alone; the calling test keeps running after the failure
    // is recorded.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    out << contents;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool fileExists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

bool madeAndCleanedInTheBackground(const std::string &path)
{
    QElapsedTimer waited;
    waited.start();
    // Each round writes the file again and waits up to 4 s for it to vanish; the whole wait is
    // bounded at 40 s, about ten rounds.
    while (waited.elapsed() < 40000) {
        writeFile(path, "x");
        if (runEventLoopUntil([&] { return !fileExists(path); }, std::chrono::seconds(4)))
            return true;
    }
    return false;
}

bool isRoot()
{
    return geteuid() == 0;
}

std::string testSourceDir()
{
    const char *dir = std::getenv("TARNWICK_TEST_SOURCE_DIR");
    // The environment variable, when set, overrides the folder built in at compile time.
    return dir ? dir : TARNWICK_TEST_SOURCE_DIR_DEFAULT;
}
