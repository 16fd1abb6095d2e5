#include "IniFile.h"

#include "Error.h"
#include "TextFile.h"

#include <QByteArrayView>
#include <QSet>

#include <utility>
#include <vector>

namespace tessel {

namespace {

constexpr qsizetype kMaxValueLength = 2047;

// One line of an ini file, as the reader sees it. The names and the value
// point into the line's bytes.
struct IniLine {
    enum Kind { Other, Section, Entry };
    Kind kind = Other;
    QByteArrayView name;  // the section's or the key's name, blanks trimmed
    QByteArrayView value; // an entry's value, blanks trimmed
};

IniLine classify(QByteArrayView line)
{
    const QByteArrayView text = line.trimmed();
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return {};
        return {IniLine::Section, text.sliced(1, close - 1).trimmed(), {}};
    }
    if (text.startsWith(';') || text.startsWith('#'))
        return {};
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return {};
    const QByteArrayView key = text.first(equals).trimmed();
    if (key.isEmpty())
        return {};
    return {IniLine::Entry, key, text.sliced(equals + 1).trimmed()};
}

bool isAscii(QByteArrayView bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// A section or key name, compared without regard to case.
class Name {
public:
    explicit Name(const QString& name)
        : m_name(name), m_utf8(name.toUtf8()), m_ascii(isAscii(m_utf8)) {}

    bool matches(QByteArrayView nameInFile) const
    {
        if (m_ascii && isAscii(nameInFile))
            return nameInFile.compare(m_utf8, Qt::CaseInsensitive) == 0;
        return QString::fromUtf8(nameInFile).compare(m_name, Qt::CaseInsensitive) == 0;
    }

private:
    QString m_name;
    QByteArray m_utf8;
    bool m_ascii;
};

// The file's lines and what each of them is. A name that stands on more than
// one section line makes one section of all their entries.
class IniText {
public:
    TextLines text;
    std::vector<IniLine> lines;

    void parse()
    {
        lines.clear();
        lines.reserve(text.lines.size());
        for (const QByteArray& line : text.lines)
            lines.push_back(classify(line));
    }

    // The entries of the wanted section, in file order.
    template <typename Visit>
    void forEachEntry(const Name& section, Visit visit) const
    {
        bool inside = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].kind == IniLine::Section)
                inside = section.matches(lines[i].name);
            else if (inside && lines[i].kind == IniLine::Entry && !visit(i))
                return;
        }
    }

    void removeLines(const std::vector<bool>& remove)
    {
        QList<QByteArray> kept;
        kept.reserve(text.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!remove[i])
                kept.append(text.lines[i]);
        }
        text.lines = std::move(kept);
    }
};

// The text for a read: an unreadable file reads like a missing one.
IniText readText(const QString& fileName)
{
    IniText ini;
    QString errorText;
    if (textfile::read(fileName, ini.text, errorText) == textfile::ReadStatus::Read)
        ini.parse();
    return ini;
}

[[noreturn]] void throwWriteError(const QString& fileName)
{
    throw Error(QStringLiteral("Unable to write to %1").arg(fileName));
}

// The text for a change. A file that exists but cannot be read is not
// replaced: writing it anew would lose its other sections.
IniText readTextForChange(const QString& fileName)
{
    IniText ini;
    QString errorText;
    if (textfile::read(fileName, ini.text, errorText) == textfile::ReadStatus::Unreadable)
        throwWriteError(fileName);
    ini.parse();
    return ini;
}

void writeText(const QString& fileName, const IniText& ini)
{
    QString errorText;
    if (!textfile::write(fileName, ini.text, errorText))
        throwWriteError(fileName);
}

bool holdsLineBreak(const QString& text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

// True when an entry written with these names and this value is found again
// by them: a line break would split the entry and could open a section of its
// own, a section name with "]" would be cut there, a key with "=" would end
// early, a blank key or one that starts like a section line or a comment would
// not be read as a key at all, and blanks around a name are not part of it.
bool readsBack(const QString& section, const QString& key, const QString& value)
{
    if (holdsLineBreak(section) || holdsLineBreak(key) || holdsLineBreak(value))
        return false;
    const QByteArray sectionText = section.toUtf8();
    const QByteArray keyText = key.toUtf8();
    if (sectionText.contains(']') || sectionText.trimmed() != sectionText)
        return false;
    return !keyText.isEmpty() && keyText.trimmed() == keyText && !keyText.contains('=')
        && !keyText.startsWith('[') && !keyText.startsWith(';') && !keyText.startsWith('#');
}

// Gives the key its value in the text: in place where the key stands, else
// after the last entry of the first section of that name, else in a new
// section at the end. False when the key had that value already.
bool setEntry(IniText& ini, const QString& section, const QString& key, const QString& value)
{
    const Name wantedSection(section);
    const Name wantedKey(key);
    const QByteArray newValue = value.toUtf8();
    qsizetype insertAt = -1;
    bool inside = false;
    bool inFirstSection = false;
    for (qsizetype i = 0; i < qsizetype(ini.lines.size()); ++i) {
        const IniLine& line = ini.lines[size_t(i)];
        if (line.kind == IniLine::Section) {
            inside = wantedSection.matches(line.name);
            inFirstSection = inside && insertAt < 0;
            if (inFirstSection)
                insertAt = i + 1;
        } else if (inside && line.kind == IniLine::Entry) {
            if (wantedKey.matches(line.name)) {
                if (line.value == newValue)
                    return false;
                ini.text.lines[i] = line.name.toByteArray() + '=' + newValue;
                ini.parse();
                return true;
            }
            if (inFirstSection)
                insertAt = i + 1;
        }
    }
    const QByteArray entry = key.toUtf8() + '=' + newValue;
    if (insertAt < 0) {
        ini.text.lines.append('[' + section.toUtf8() + ']');
        ini.text.lines.append(entry);
    } else {
        ini.text.lines.insert(insertAt, entry);
    }
    ini.parse();
    return true;
}

} // namespace

IniFile::IniFile(QString fileName) : m_fileName(std::move(fileName)) {}

QString IniFile::ReadString(const QString& section, const QString& key,
                            const QString& defaultValue) const
{
    const auto lock = textfile::lockFiles();
    const IniText ini = readText(m_fileName);
    const Name wantedKey(key);
    QString result = defaultValue;
    ini.forEachEntry(Name(section), [&](size_t i) {
        if (!wantedKey.matches(ini.lines[i].name))
            return true;
        result = QString::fromUtf8(ini.lines[i].value);
        if (result.size() > kMaxValueLength) {
            // Never leave half of a surrogate pair at the end.
            result.truncate(result.at(kMaxValueLength - 1).isHighSurrogate() ? kMaxValueLength - 1
                                                                             : kMaxValueLength);
        }
        return false;
    });
    return result;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    WriteStrings(section, {{key, value}});
}

void IniFile::WriteStrings(const QString& section, const QList<std::pair<QString, QString>>& entries)
{
    for (const auto& [key, value] : entries) {
        if (!readsBack(section, key, value))
            throwWriteError(m_fileName);
    }
    const auto lock = textfile::lockFiles();
    IniText ini = readTextForChange(m_fileName);
    bool changed = false;
    for (const auto& [key, value] : entries)
        changed = setEntry(ini, section, key, value) || changed;
    if (changed)
        writeText(m_fileName, ini);
}

QStringList IniFile::ReadSections() const
{
    const auto lock = textfile::lockFiles();
    const IniText ini = readText(m_fileName);
    QStringList names;
    QSet<QString> listed; // case-folded names
    const IniLine* section = nullptr;
    for (const IniLine& line : ini.lines) {
        if (line.kind == IniLine::Section) {
            section = &line;
        } else if (line.kind == IniLine::Entry && section) {
            // A section is listed at its first entry, a name only once.
            const QString name = QString::fromUtf8(section->name);
            const QString folded = name.toCaseFolded();
            if (!listed.contains(folded)) {
                listed.insert(folded);
                names.append(name);
            }
            section = nullptr;
        }
    }
    return names;
}

QStringList IniFile::ReadSection(const QString& section) const
{
    const auto lock = textfile::lockFiles();
    const IniText ini = readText(m_fileName);
    QStringList keys;
    ini.forEachEntry(Name(section), [&](size_t i) {
        keys.append(QString::fromUtf8(ini.lines[i].name));
        return true;
    });
    return keys;
}

bool IniFile::SectionExists(const QString& section) const
{
    const auto lock = textfile::lockFiles();
    const IniText ini = readText(m_fileName);
    bool exists = false;
    ini.forEachEntry(Name(section), [&](size_t) {
        exists = true;
        return false;
    });
    return exists;
}

bool IniFile::ValueExists(const QString& section, const QString& key) const
{
    const auto lock = textfile::lockFiles();
    const IniText ini = readText(m_fileName);
    const Name wantedKey(key);
    bool exists = false;
    ini.forEachEntry(Name(section), [&](size_t i) {
        exists = wantedKey.matches(ini.lines[i].name);
        return !exists;
    });
    return exists;
}

void IniFile::DeleteKey(const QString& section, const QString& key)
{
    const auto lock = textfile::lockFiles();
    IniText ini = readTextForChange(m_fileName);
    const Name wantedKey(key);
    std::vector<bool> remove(ini.lines.size());
    bool found = false;
    ini.forEachEntry(Name(section), [&](size_t i) {
        if (wantedKey.matches(ini.lines[i].name))
            remove[i] = found = true;
        return true;
    });
    if (!found)
        return;
    ini.removeLines(remove);
    writeText(m_fileName, ini);
}

void IniFile::EraseSection(const QString& section)
{
    const auto lock = textfile::lockFiles();
    IniText ini = readTextForChange(m_fileName);
    const Name wantedSection(section);
    std::vector<bool> remove(ini.lines.size());
    bool found = false;
    bool inside = false;
    for (size_t i = 0; i < ini.lines.size(); ++i) {
        if (ini.lines[i].kind == IniLine::Section) {
            inside = wantedSection.matches(ini.lines[i].name);
            found = found || inside;
        }
        remove[i] = inside;
    }
    if (!found)
        return;
    ini.removeLines(remove);
    writeText(m_fileName, ini);
}

} // namespace tessel
