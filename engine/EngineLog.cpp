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

QString EngineLog::timeStamp(const QDateTime& moment)
{
    const QLocale locale = QLocale::system();
    const QString date = locale.toString(moment.date(), QLocale::ShortFormat);
    if (moment.time() == QTime(0, 0))
        return date;
    return date + QLatin1Char(' ') + locale.toString(moment.time(), QLocale::LongFormat);
}

} // namespace tessel
