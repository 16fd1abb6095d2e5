#include "Console.h"

#include "StopSignal.h"

#include <QDateTime>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace console {

void writeRaw(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // Qt's sockets ignore SIGPIPE; an engine without a reader of its
            // output dies of it all the same.
            if (errno == EPIPE)
                StopSignal::dieBy(SIGPIPE);
            return;
        }
        data += written;
        left -= written;
    }
}

void writeLine(const QString& text)
{
    writeRaw(text.toLocal8Bit() + '\n');
}

void writeStamped(const QString& text)
{
    writeLine(QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss ")) + text);
}

void writeStarted()
{
    writeStamped(QStringLiteral("NOTICE: The service rcbrd has been started."));
}

void writeStopping()
{
    writeStamped(QStringLiteral("NOTICE: Stop requested, unmounting"));
}

void writeStopped()
{
    writeStamped(QStringLiteral("NOTICE: The service rcbrd has been stopped."));
}

void writeIdle()
{
    writeStamped(QStringLiteral("NOTICE:           0 B / 0 B, -, 0 B/s, ETA"));
}

void fail(int exitCode, const QString& reason)
{
    writeLine(QStringLiteral("ERROR : ") + reason);
    std::_Exit(exitCode);
}

} // namespace console
