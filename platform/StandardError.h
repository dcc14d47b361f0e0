#pragma once

#include <mutex>
#include <string_view>

#include "TallowExport.h"

// Standard error as the program writes to it. It belongs to whoever started the program: a
// closed descriptor, a pipe whose reader has gone, a full pipe or a stopped terminal must
// neither end nor hold up the program, so what it cannot take at once is dropped.
class TALLOW_EXPORT StandardError
{
public:
    // First thing in main(): SIGPIPE is ignored (a write to a pipe without a reader fails with
    // EPIPE instead of ending the process), a closed standard descriptor is given /dev/null (so
    // that no file opened later takes its number and receives what is meant for it), and Qt's
    // own messages go through shared().
    static void secure();
    // The process's standard error.
    static StandardError &shared();

    explicit StandardError(int descriptor);
    ~StandardError();
    StandardError(const StandardError &) = delete;
    StandardError &operator=(const StandardError &) = delete;

    // Writes what the descriptor takes without waiting, whole lines where it can (a line of up
    // to PIPE_BUF bytes reaches a pipe whole or not at all); the rest is dropped.
    void write(std::string_view text);

private:
    enum class Way {
        // Nothing is written: the descriptor is closed.
        none,
        // A description of our own with O_NONBLOCK, opened again through /proc: the one
        // shared with the parent keeps its flags.
        ownDescription,
        // Sockets take MSG_DONTWAIT on each send.
        socket,
        // Where no description of our own could be had: each piece goes only when poll says
        // there is room for it.
        pollFirst,
        // A file on a disk, which never waits for a reader.
        plain,
    };

    // Bytes of the piece written, or -1 when the rest is dropped.
    long writePiece(std::string_view piece);

    std::mutex m_mutex;
    int m_descriptor;
    int m_own = -1;
    Way m_way = Way::none;
};
