#include "TextFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tessel::textfile {

namespace {

const QByteArray kByteOrderMark("\xEF\xBB\xBF");

} // namespace

std::unique_lock<std::mutex> lockFiles()
{
    static std::mutex fileMutex;
    return std::unique_lock<std::mutex>(fileMutex);
}

ReadStatus read(const QString& fileName, TextLines& text, QString& errorText)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        errorText = file.errorString();
        return QFileInfo::exists(fileName) ? ReadStatus::Unreadable : ReadStatus::Missing;
    }
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        errorText = file.errorString();
        return ReadStatus::Unreadable;
    }
    text.byteOrderMark = data.startsWith(kByteOrderMark);
    if (text.byteOrderMark)
        data.remove(0, kByteOrderMark.size());
    text.lines = data.split('\n');
    if (data.isEmpty() || data.endsWith('\n'))
        text.lines.removeLast();
    for (QByteArray& line : text.lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return ReadStatus::Read;
}

bool write(const QString& fileName, const TextLines& text, QString& errorText)
{
    QByteArray data;
    if (text.byteOrderMark)
        data += kByteOrderMark;
    for (const QByteArray& line : text.lines) {
        data += line;
        data += "\r\n";
    }
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        errorText = file.errorString();
        return false;
    }
    return true;
}

} // namespace tessel::textfile
