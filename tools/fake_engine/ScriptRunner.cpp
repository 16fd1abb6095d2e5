#include "ScriptRunner.h"

#include "Console.h"
#include "FakeMount.h"

#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <cstdlib>

namespace {

constexpr int kPollMs = 50;
// The size of one write of a long line.
constexpr qsizetype kChunk = 64 * 1024;

int toInt(const QString& text, const QString& command)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        console::fail(2, QStringLiteral("script line \"%1\": \"%2\" is not a number").arg(command, text));
    return value;
}

QList<int> toInts(const QString& text, qsizetype count, const QString& command)
{
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != count)
        console::fail(2, QStringLiteral("script line \"%1\": %2 numbers expected").arg(command).arg(count));
    QList<int> values;
    for (const QString& part : parts)
        values << toInt(part, command);
    return values;
}

} // namespace

ScriptRunner::ScriptRunner(const QString& controlFile, const QString& bucket, StatsAnswer& answer,
                           FakeMount& mount, QObject* parent)
    : QObject(parent), m_controlFile(controlFile), m_bucket(bucket), m_answer(answer), m_mount(mount),
      m_pollTimer(new QTimer(this))
{
    m_pollTimer->setInterval(kPollMs);
    connect(m_pollTimer, &QTimer::timeout, this, &ScriptRunner::poll);
}

void ScriptRunner::start()
{
    poll();
    m_pollTimer->start();
}

void ScriptRunner::poll()
{
    QFile file(m_controlFile);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= m_offset || !file.seek(m_offset))
        return;
    const QByteArray data = file.readAll();
    const qsizetype end = data.lastIndexOf('\n');
    if (end < 0)
        return;
    m_offset += end + 1;
    for (const QByteArray& line : data.left(end).split('\n')) {
        QString command = QString::fromUtf8(line);
        if (command.endsWith(u'\r'))
            command.chop(1);
        if (!command.trimmed().isEmpty())
            m_queue << command;
    }
    runQueued();
}

void ScriptRunner::runQueued()
{
    while (!m_sleeping && !m_queue.isEmpty())
        execute(m_queue.takeFirst());
}

void ScriptRunner::execute(const QString& command)
{
    const qsizetype blank = command.indexOf(u' ');
    const QString name = command.left(blank);
    const QString argument = blank < 0 ? QString() : command.mid(blank + 1);

    if (name == u"started") {
        console::writeStarted();
    } else if (name == u"progress") {
        const int percent = toInt(argument, command);
        if (percent < 0 || percent > 100)
            console::fail(2, QStringLiteral("script line \"%1\": 0 to 100 expected").arg(command));
        console::writeStamped(QStringLiteral("NOTICE: %1 MiB / 10 MiB, %2%, 1.2 MiB/s, ETA %3s")
                                  .arg(percent / 10.0, 7, 'f', 3)
                                  .arg(percent)
                                  .arg((100 - percent) / 12));
    } else if (name == u"idle") {
        console::writeIdle();
    } else if (name == u"quota") {
        console::writeStamped(QStringLiteral("ERROR : %1: upload failed: XMinioAdminBucketQuotaExceeded")
                                  .arg(m_bucket));
    } else if (name == u"line") {
        console::writeLine(argument);
    } else if (name == u"raw") {
        static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
        const QString digits = argument.trimmed();
        if (!hex.match(digits).hasMatch())
            console::fail(2, QStringLiteral("script line \"%1\": hex bytes expected").arg(command));
        console::writeRaw(QByteArray::fromHex(digits.toLatin1()));
    } else if (name == u"stats") {
        const QList<int> counters = toInts(argument, 2, command);
        m_answer.mode = StatsAnswer::Mode::Counters;
        m_answer.uploadsInProgress = counters[0];
        m_answer.uploadsQueued = counters[1];
    } else if (name == u"stats-status") {
        m_answer.mode = StatsAnswer::Mode::Status;
        m_answer.status = toInt(argument, command);
    } else if (name == u"stats-hang") {
        m_answer.mode = StatsAnswer::Mode::Hang;
    } else if (name == u"stats-nodiskcache") {
        m_answer.mode = StatsAnswer::Mode::NoDiskCache;
    } else if (name == u"sleep") {
        m_sleeping = true;
        QTimer::singleShot(toInt(argument, command), this, [this] {
            m_sleeping = false;
            runQueued();
        });
    } else if (name == u"flood") {
        const QByteArray chunk(kChunk, 'x');
        for (qint64 left = toInt(argument, command); left > 0; left -= kChunk)
            console::writeRaw(left >= kChunk ? chunk : chunk.left(left));
    } else if (name == u"endless") {
        writeEndlessly();
    } else if (name == u"unmount-delay") {
        m_mount.setUnmountDelay(toInt(argument, command));
    } else if (name == u"exit") {
        m_mount.exitCleanly(toInt(argument, command));
    } else if (name == u"crash") {
        std::abort();
    } else {
        console::fail(2, QStringLiteral("unknown script command \"%1\"").arg(command));
    }
}

void ScriptRunner::writeEndlessly()
{
    console::writeRaw(QByteArray(kChunk, 'x'));
    QTimer::singleShot(0, this, &ScriptRunner::writeEndlessly);
}
