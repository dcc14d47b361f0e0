#include "StandardError.h"

#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
void writeQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray line = (qFormatLogMessage(type, context, message) + QLatin1Char('\n')).toLocal8Bit();
    StandardError::shared().write(std::string_view(line.constData(), std::size_t(line.size())));
}

// The next piece: at most PIPE_BUF bytes, ending after a line where one ends within them.
std::string_view nextPiece(std::string_view text)
{
    if (text.size() <= PIPE_BUF)
        return text;
    const std::size_t lineEnd = text.substr(0, PIPE_BUF).rfind('\n');
    return text.substr(0, lineEnd == std::string_view::npos ? PIPE_BUF : lineEnd + 1);
}
}

void StandardError::secure()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != descriptor) {
            dup2(null, descriptor);
            close(null);
        }
    }
    qInstallMessageHandler(writeQtMessage);
}

StandardError &StandardError::shared()
{
    static StandardError *standardError = new StandardError(STDERR_FILENO);
    return *standardError;
}

StandardError::StandardError(int descriptor)
    : m_descriptor(descriptor)
{
    struct stat status;
    if (fstat(descriptor, &status) != 0)
        return;
    if (S_ISSOCK(status.st_mode)) {
        m_way = Way::socket;
    } else if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        // A pipe or terminal opened again is the same pipe or terminal, with flags of our own. A
        // pipe without a reader, or a terminal of another user, cannot be opened again.
        const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
        m_own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        m_way = m_own >= 0 ? Way::ownDescription : Way::pollFirst;
    } else {
        m_way = Way::plain;
    }
}

StandardError::~StandardError()
{
    if (m_own >= 0)
        close(m_own);
}

void StandardError::write(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    while (!text.empty()) {
        const long written = writePiece(nextPiece(text));
        if (written < 0)
            return;
        text.remove_prefix(std::size_t(written));
    }
}

long StandardError::writePiece(std::string_view piece)
{
    for (;;) {
        ssize_t written = -1;
        switch (m_way) {
        case Way::none:
            return -1;
        case Way::ownDescription:
            written = ::write(m_own, piece.data(), piece.size());
            break;
        case Way::socket:
            written = ::send(m_descriptor, piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            break;
        case Way::pollFirst: {
            // Room for one piece of at most PIPE_BUF bytes takes it whole.
            pollfd room{m_descriptor, POLLOUT, 0};
            if (poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0)
                return -1;
            written = ::write(m_descriptor, piece.data(), piece.size());
            break;
        }
        case Way::plain:
            written = ::write(m_descriptor, piece.data(), piece.size());
            break;
        }
        if (written < 0 && errno == EINTR)
            continue;
        return written > 0 ? long(written) : -1;
    }
}
