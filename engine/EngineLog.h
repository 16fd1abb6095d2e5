#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace tessel {

// The engine log: one entry per line, CR LF, in the system's code page.
class EngineLog {
public:
    static constexpr qint64 kMaxSize = 1000000;

    explicit EngineLog(QString fileName) : m_fileName(std::move(fileName)) {}

    // Appends the text as one line, creating the file when needed, then
    // deletes the file when it has grown larger than kMaxSize. Throws
    // tessel::Error when the file cannot be written or deleted.
    void writeLog(const QString& text);

    // The date and time of an entry: the locale's short date, a blank and its
    // long time without the time zone; the date alone at exactly midnight.
    static QString timeStamp(const QDateTime& moment, const QLocale& locale = QLocale::system());

private:
    QString m_fileName;
};

} // namespace tessel
