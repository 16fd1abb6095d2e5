/*
 * Creates a file beside its target under the target's name, a mark and a random suffix, held so
 * that other processes' leftover sweeps skip it. open() retries with fresh suffixes, the
 * destructor removes a created file that never took the target's name, and removeLeftovers()
 * deletes unheld files matching that same name pattern.
 */
#include "HeldTemporaryFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace tessel {

namespace {

constexpr int kRandomLength = 6;
// Each attempt draws a new random name; errorText keeps only the reason of the last failed
// attempt.
constexpr int kAttempts = 8;

QString randomSuffix()
{
    static const QLatin1String chars("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
    QString suffix;
    for (int i = 0; i < kRandomLength; ++i)
        suffix += QChar(chars.at(QRandomGenerator::global()->bounded(int(chars.size()))));
    return suffix;
}

} // namespace

HeldTemporaryFile::HeldTemporaryFile(const QString& target, const QString& mark) : m_target(target), m_mark(mark) {}

HeldTemporaryFile::~HeldTemporaryFile()
{
    if (m_created && !m_tookName)
        m_file.remove();
}

bool HeldTemporaryFile::open(QFileDevice::Permissions permissions, QString& errorText)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        m_file.setFileName(m_target + m_mark + randomSuffix());
        // NewOnly makes the open fail when the name exists, so a clash leads to another try rather
        // than overwriting a file.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered, permissions)) {
            errorText = m_file.errorString();
            continue;
        }
        // Taken by another process's removal of leftovers, which removes it
        // or has removed it already.
        if (!hold(m_file)) {
            m_file.close();
            errorText = QStringLiteral("The new file was taken by another process");
            continue;
        }
        m_created = true;
        // Set once more, since the creation's are narrowed by the umask.
        if (m_file.setPermissions(permissions))
            return true;
        errorText = m_file.errorString();
        // Once created, a permission failure is not retried; m_created lets the destructor remove
        // the file.
        return false;
    }
    return false;
}

void HeldTemporaryFile::removeLeftovers(const QString& target, const QString& mark)
{
    const QFileInfo info(target);
    // The pattern must match exactly what open() creates: for target "a.txt" and mark ".tmp" it
    // matches "a.txt.tmp" plus six letters or digits, nothing more.
    const QRegularExpression temporaryName(QStringLiteral("^") + QRegularExpression::escape(info.fileName() + mark)
                                           + QStringLiteral("[A-Za-z0-9]{%1}$").arg(kRandomLength));
    const QDir folder = info.absoluteDir();
    for (const QString& name :
         folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (temporaryName.match(name).hasMatch())
            removeUnheld(folder.filePath(name));
    }
}

} // namespace tessel
