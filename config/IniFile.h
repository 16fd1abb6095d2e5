#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace tessel {

// One ini file of the store. Every call reads the file (and, for a change,
// writes it) in one step under the store's file lock; nothing is kept between
// calls. Section and key names are found without regard to case. A read of a
// missing file, section or key gives the caller's default and creates nothing.
// A change is written only when it changes something, through a temporary file
// renamed into place; a refused write throws Error("Unable to write to <file>").
class IniFile {
public:
    explicit IniFile(QString fileName);

    const QString& fileName() const { return m_fileName; }

    // A value is read back at most 2,047 characters long.
    QString ReadString(const QString& section, const QString& key,
                       const QString& defaultValue) const;
    // Replaces the value of an existing key in its place, or adds the key at the
    // end of its section, or adds the section at the end of the file.
    void WriteString(const QString& section, const QString& key, const QString& value);
    // Several keys of one section in one replacement of the file, so that the
    // file holds either all of them or none; each goes where WriteString would
    // put it. A refused value leaves the file as it was.
    void WriteStrings(const QString& section, const QList<std::pair<QString, QString>>& entries);
    // The names of the sections that hold at least one key, in file order and
    // spelled as in the file.
    QStringList ReadSections() const;
    // The key names of a section in file order.
    QStringList ReadSection(const QString& section) const;
    // True when the section holds at least one key.
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    void DeleteKey(const QString& section, const QString& key);
    // Removes the section line and every line up to the next section.
    void EraseSection(const QString& section);

private:
    QString m_fileName;
};

} // namespace tessel
