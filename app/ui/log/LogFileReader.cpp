/*
 * Reads log files off the main thread into blocks of whole UTF-8 lines and hands them back on the
 * main thread. open() fixes each file's descriptor and size on the caller's thread. start() moves
 * the list into a detached thread that runs readBlocks() over each file in order, posting one
 * fileRead per file that yields blocks and then done. The shared cancelled flag is polled between
 * reads and after each file; once it is set, the thread returns without posting done.
 */
#include "LogFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "MainThread.h"
#include "Utf8.h"

namespace
{
// The most bytes asked of read() at once. A block can be larger than this when a line spans
// pieces, since the bytes after the last feed carry over into the next read.
constexpr std::size_t pieceSize = 1 << 20;

// The file's blocks, each ending at a line feed but the last; none when it is not UTF-8 or a
// read fails.
std::optional<std::vector<LogLines::Block>> readBlocks(const LogFileReader::OpenedFile &file,
                                                      const std::atomic<bool> &cancelled)
{
    std::vector<LogLines::Block> blocks;
    // One failing block drops the whole file, because readBlocks() returns nullopt as soon as
    // add() says false.
    const auto add = [&blocks](std::string bytes) {
        if (!isValidUTF8(bytes))
            return false;
        blocks.emplace_back(std::move(bytes));
        return true;
    };
    std::string piece;
    // Counting down from the size seen at open means bytes appended later are not read here.
    std::uint64_t left = file.size;
    while (left > 0 && !cancelled) {
        const std::size_t had = piece.size();
        const std::size_t wanted = std::size_t(std::min<std::uint64_t>(left, pieceSize));
        // The buffer grows by wanted and is cut back to what actually arrived, so carried-over
        // bytes stay at the front and a short or failed read leaves no garbage.
        piece.resize(had + wanted);
        const ssize_t count = ::read(file.fd.get(), piece.data() + had, wanted);
        piece.resize(had + std::size_t(std::max<ssize_t>(count, 0)));
        // An interrupted read is retried with the same remaining count; errno is consulted only
        // when count is negative.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        // Shortened since it was opened: what there is.
        if (count == 0)
            break;
        left -= std::uint64_t(count);
        // A block ends with a whole line, so that each is UTF-8 on its own when the file is.
        const std::size_t lastFeed = piece.rfind('\n');
        if (lastFeed == std::string::npos)
            continue;
        // With piece "a\nbc", lastFeed is 1: "a\n" becomes a block and "bc" starts the next piece.
        std::string rest = piece.substr(lastFeed + 1);
        piece.resize(lastFeed + 1);
        if (!add(std::exchange(piece, std::move(rest))))
            return std::nullopt;
    }
    // The tail after the last feed, or a whole file with no feed at all, becomes a final block
    // without a line feed.
    if (!piece.empty() && !add(std::move(piece)))
        return std::nullopt;
    return blocks;
}
}

std::optional<LogFileReader::OpenedFile> LogFileReader::open(const std::string &path)
{
    OpenedFile file{FileDescriptor(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), 0};
    struct stat status;
    if (!file.fd.isValid() || ::fstat(file.fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    file.size = std::uint64_t(status.st_size);
    return file;
}

void LogFileReader::start(std::vector<OpenedFile> files, std::shared_ptr<std::atomic<bool>> cancelled,
                          FileRead fileRead, std::function<void()> done)
{
    std::thread([files = std::move(files), cancelled = std::move(cancelled), fileRead = std::move(fileRead),
                 done = std::move(done)] {
        for (const OpenedFile &file : files) {
            std::optional<std::vector<LogLines::Block>> blocks = readBlocks(file, *cancelled);
            // After a cancel, even a file that was read completely is dropped, and done is never
            // posted.
            if (*cancelled)
                return;
            if (!blocks || blocks->empty())
                continue;
            // The blocks move into a shared vector that the posted call captures, and fileRead
            // moves them out when it runs on the main thread.
            auto handed = std::make_shared<std::vector<LogLines::Block>>(std::move(*blocks));
            MainThread::post([fileRead, handed] { fileRead(std::move(*handed)); });
        }
        // done is posted after every fileRead, so on the main thread it runs after them.
        MainThread::post(done);
    }).detach();
}
