/*
 * Reads and writes the store's files as lines of bytes. read splits the file on LF, then strips
 * each line's trailing CR and a leading byte-order mark. write joins the lines with CR LF and puts
 * the new file in place through a held temporary file, which is synced to disk before it takes the
 * target's name. lockFiles gives the one process-wide mutex that callers hold around each read or
 * change. removeLeftoverTemporaries deletes temporaries whose names match the form write gives
 * them.
 */
#include "TextFile.h"

#include "DurableRename.h"
#include "HeldTemporaryFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace tessel::textfile {

namespace {

const QByteArray kByteOrderMark("\xEF\xBB\xBF");

// A temporary file is named after its target, then this mark, then six
// random letters or digits.
const QString kTemporaryMark = QStringLiteral(".tessel-save-");
constexpr int kRandomLength = 6;
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Writes the data to the file and through to the disk.
bool writeThrough(QFile& file, const QByteArray& data, QString& errorText)
{
    if (file.write(data) != data.size()) {
        errorText = file.errorString();
        return false;
    }
    return syncToDisk(file, errorText);
}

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
        // A file that exists but will not open is reported as Unreadable rather than Missing, so
        // that a change refuses to write over it.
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
    // After a final LF, split leaves an empty last item, and on empty data it gives one empty
    // line; both are dropped, so "a\r\n" gives the one line "a" and an empty file gives no lines.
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
    // A file that is a link to another place is replaced there, as the user
    // who made the link expects; the link stays.
    const QFileInfo info(fileName);
    const QString target = info.isSymLink() && info.exists() ? info.canonicalFilePath() : fileName;
    HeldTemporaryFile temporary(target, kTemporaryMark);
    return temporary.open(kPrivateFile, errorText) && writeThrough(temporary.file(), data, errorText)
           && temporary.takeTargetName(errorText);
}

void removeLeftoverTemporaries(const QString& folder)
{
    // For example, a target "settings.ini" gives names such as "settings.ini.tessel-save-a1B2c3";
    // a name with any other count of characters after the mark does not match and is kept.
    static const QRegularExpression temporaryName(QStringLiteral("^.+")
                                                  + QRegularExpression::escape(kTemporaryMark)
                                                  + QStringLiteral("[A-Za-z0-9]{%1}$").arg(kRandomLength));
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (temporaryName.match(name).hasMatch())
            QFile::remove(dir.filePath(name));
    }
}

} // namespace tessel::textfile
