#include "EngineLog.h"

#include "Error.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace tessel {

void EngineLog::writeLog(const QString& text)
{
    QFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw Error(QStringLiteral("Cannot open file \"%1\". %2").arg(m_fileName, file.errorString()));
    const QByteArray line = text.toLocal8Bit() + "\r\n";
    if (file.write(line) != line.size() || !file.flush())
        throw Error(QStringLiteral("Cannot write file \"%1\". %2").arg(m_fileName, file.errorString()));
    file.close();

    if (QFileInfo(m_fileName).size() > kMaxSize && !file.remove())
        throw Error(QStringLiteral("Cannot delete file \"%1\". %2").arg(m_fileName, file.errorString()));
}

namespace {

// The locale's long time format without its time zone ("t" outside quoted
// text), and without the blank or the brackets that went with it:
// "h:mm:ss AP t" gives "h:mm:ss AP", "t HH:mm:ss" gives "HH:mm:ss" and
// "H:mm:ss (t)" gives "H:mm:ss".
QString longTimeWithoutZone(const QLocale& locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'')
            quoted = !quoted;
        if (quoted || c != u't') {
            result += c;
            continue;
        }
        qsizetype end = i;
        while (end < format.size() && format.at(end) == u't')
            ++end;
        if (result.endsWith(u'(') && end < format.size() && format.at(end) == u')') {
            result.chop(1);
            ++end;
        }
        if (!result.isEmpty() && result.back().isSpace()) {
            while (!result.isEmpty() && result.back().isSpace())
                result.chop(1);
        } else {
            while (end < format.size() && format.at(end).isSpace())
                ++end;
        }
        i = end - 1;
    }
    return result;
}

} // namespace

QString EngineLog::timeStamp(const QDateTime& moment, const QLocale& locale)
{
    const QString date = locale.toString(moment.date(), QLocale::ShortFormat);
    if (moment.time() == QTime(0, 0))
        return date;
    return date + QLatin1Char(' ') + locale.toString(moment.time(), longTimeWithoutZone(locale));
}

} // namespace tessel
