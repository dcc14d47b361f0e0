#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileDescriptor.h"
#include "LogLines.h"

// Reads the log's files for the log window on a thread of its own, so that a log of any size
// never holds up the main thread.
class LogFileReader
{
public:
    // A log file opened when the window opens, read up to the size it had then: the lines logged
    // afterwards reach the window as they are logged, and show once.
    struct OpenedFile
    {
        FileDescriptor fd;
        std::uint64_t size = 0;
    };

    // Opened as the log itself opens it: without waiting, and only when it is a regular file.
    static std::optional<OpenedFile> open(const std::string &path);

    using FileRead = std::function<void(std::vector<LogLines::Block> blocks)>;
    // Each file in order, whole, in blocks of whole lines: a file that is not UTF-8 (or cannot be
    // read) contributes nothing. fileRead gets each file's blocks on the main thread, then done
    // runs there. Stops between blocks once cancelled is set.
    static void start(std::vector<OpenedFile> files, std::shared_ptr<std::atomic<bool>> cancelled, FileRead fileRead,
                      std::function<void()> done);
};
