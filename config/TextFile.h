#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>

namespace tessel {

// A file of the store as lines of bytes. It is read with LF or CR LF line ends
// and an optional UTF-8 byte-order mark, and written with CR LF after every
// line, the last one included, and with the mark when it had one. Lines that
// nobody changes keep their bytes, whatever their encoding.
struct TextLines {
    bool byteOrderMark = false;
    QList<QByteArray> lines;
};

namespace textfile {

// Every access to the store's files in this process holds this one lock: the
// status worker reads bucket files while the main thread writes them.
std::unique_lock<std::mutex> lockFiles();

enum class ReadStatus { Read, Missing, Unreadable };

// Reads the whole file; errorText receives the system's reason when it fails.
ReadStatus read(const QString& fileName, TextLines& text, QString& errorText);

// Writes the text to a temporary file in the same folder, syncs it and renames
// it into place, then syncs the folder, so that the file is at every moment
// either the old or the new one, and once the call returns the new one
// outlasts a power cut.
// The file is readable and writable by its owner only: it may hold keys.
bool write(const QString& fileName, const TextLines& text, QString& errorText);

// Removes from the folder the temporary files of writes that never reached
// their rename (the program was killed half-way). Only files whose names have
// the form that write() gives them are touched.
void removeLeftoverTemporaries(const QString& folder);

} // namespace textfile
} // namespace tessel
