/*
 * Tests IniFile against real files. Most cases are rows of kCases. Each row writes its "before"
 * bytes into a fresh temporary folder, or writes no file at all, then runs one call on an IniFile
 * of that path. It then compares the call's text with the expected result and the file's bytes
 * with the "after" bytes, and checks that nothing else was left in the folder. Separate tests
 * check that failed or refused writes throw Error with the file's name and leave the file
 * unchanged. Another checks that WriteStrings gives the same bytes as a series of WriteString
 * calls.
 */
#include "Error.h"
#include "IniFile.h"
#include "StoreFixture.h"

#include <QDir>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace tessel {
namespace {

using test::entries;
using test::readBytes;
using test::writeBytes;

// One call on a file: its content before (nullopt: no file), what the call
// returns as text, and the content after (nullopt: still no file).
struct IniCase {
    const char* name;
    std::optional<QByteArray> before;
    // Gives the text compared with result; for change cases it is always empty.
    std::function<QString(IniFile&)> call;
    QString result;
    // For read cases this equals before, so each read is also checked to leave the bytes
    // unchanged, or to leave a missing file missing.
    std::optional<QByteArray> after;
};

// Shows a failing case by its name alone, not by its std::function member.
void PrintTo(const IniCase& c, std::ostream* os)
{
    *os << c.name;
}

// A read case: after is copied from before, so the test also proves the read wrote nothing.
IniCase readCase(const char* name, std::optional<QByteArray> before,
                 std::function<QString(IniFile&)> call, QString result)
{
    return {name, before, std::move(call), std::move(result), before};
}

// Wraps a void change into a call that returns an empty QString. The bytes left in the file are
// then the only result of a change that the test checks.
IniCase changeCase(const char* name, std::optional<QByteArray> before,
                   std::function<void(IniFile&)> call, std::optional<QByteArray> after)
{
    return {name, std::move(before),
            [call = std::move(call)](IniFile& ini) {
                call(ini);
                return QString();
            },
            QString(), std::move(after)};
}

// Joins several booleans into one text, such as "false,true,false", so several presence checks fit
// the single result string of a case.
QString flags(std::initializer_list<bool> values)
{
    QStringList texts;
    for (bool value : values)
        texts.append(value ? QStringLiteral("true") : QStringLiteral("false"));
    return texts.join(u',');
}

// The length of the value read back and its last character.
QString lengthAndEnd(const QString& value)
{
    // For a value of 2047 characters ending in 'y' this gives "2047y".
    return QString::number(value.size()) + value.right(1);
}

// The value is xs 'x' characters and then one 'y', so it is xs + 1 long. With xs 2046 the full
// 2047 characters come back. With xs 2047, a result of "2047x" shows the 2048th character, the
// 'y', was cut.
QByteArray longValueFile(qsizetype xs)
{
    return "[a]\r\nk=" + QByteArray(xs, 'x') + "y\r\n";
}

const QByteArray kByteOrderMark("\xEF\xBB\xBF");

// A change case whose after equals its before proves the file was not rewritten. Any rewrite would
// turn its bare line feeds into CR LF, as WriteKeepsOtherLinesAndEndsEveryLineWithCrLf shows.
const IniCase kCases[] = {
    // Finding sections and keys.
    readCase("SectionAndKeyFoundWithoutRegardToCase", "[SETTINGS]\r\nmountpoint=E:\r\n",
             [](IniFile& ini) { return ini.ReadString("Settings", "mountPoint", "dflt"); }, "E:"),
    readCase("MissingFileGivesDefaultAndCreatesNothing", std::nullopt,
             [](IniFile& ini) { return ini.ReadString("Settings", "k", "dflt"); }, "dflt"),
    readCase("MissingSectionGivesDefault", "[a]\r\nk=1\r\n",
             [](IniFile& ini) { return ini.ReadString("b", "k", "dflt"); }, "dflt"),
    readCase("MissingKeyGivesDefault", "[a]\r\nk=1\r\n[b]\r\nj=2\r\n",
             [](IniFile& ini) { return ini.ReadString("a", "j", "dflt"); }, "dflt"),
    readCase("EmptyValueIsNotMissing", "[a]\r\nk=\r\n",
             [](IniFile& ini) { return ini.ReadString("a", "k", "dflt"); }, ""),
    readCase("BlanksAroundKeyAndValueTrimmed", "[a]\r\n  k \t=  v = w  \r\n",
             [](IniFile& ini) { return ini.ReadString("a", "k", "dflt"); }, "v = w"),
    readCase("CommentIsNoEntry", "[a]\r\n;k=1\r\n# k=2\r\nk=3\r\n",
             [](IniFile& ini) { return ini.ReadString("a", "k", "dflt"); }, "3"),
    readCase("LineFeedsAndByteOrderMarkRead", kByteOrderMark + "[a]\nk=\xC3\xA9\n[b]\nk=2",
             [](IniFile& ini) {
                 // Both reads together give "é2". This shows the byte order mark does not spoil
                 // the first header, the UTF-8 bytes come back as one character, and a last line
                 // with no line end still counts.
                 return ini.ReadString("a", "k", "dflt") + ini.ReadString("b", "k", "dflt");
             },
             QStringLiteral("\u00E92")),
    readCase("ValueOf2047CharactersReadWhole", longValueFile(2046),
             [](IniFile& ini) { return lengthAndEnd(ini.ReadString("a", "k", "")); }, "2047y"),
    readCase("ValueOf2048CharactersCutTo2047", longValueFile(2047),
             [](IniFile& ini) { return lengthAndEnd(ini.ReadString("a", "k", "")); }, "2047x"),

    // Listing sections and keys.
    readCase("SectionsInFileOrderSpelledAsInFile",
             "[Zeta]\r\nk=1\r\n[empty]\r\n; note=1\r\n\r\n[alpha]\r\nK=2\r\n",
             [](IniFile& ini) { return ini.ReadSections().join(u','); }, "Zeta,alpha"),
    readCase("SectionsOfMissingFile", std::nullopt,
             [](IniFile& ini) { return ini.ReadSections().join(u','); }, ""),
    readCase("KeysInFileOrder", "[a]\r\nz=1\r\n; c=3\r\nno entry\r\nY=\r\n[b]\r\nx=3\r\n",
             [](IniFile& ini) { return ini.ReadSection("A").join(u','); }, "z,Y"),
    readCase("SectionPresentOnlyWithAKey", "[empty]\r\n; k=1\r\n\r\n[full]\r\nk=\r\n",
             [](IniFile& ini) {
                 // A section exists only if it holds a key. "[empty]" holds just a comment, so it
                 // gives false, while "[full]" with an empty value gives true; case is ignored in
                 // the name.
                 return flags({ini.SectionExists("EMPTY"), ini.SectionExists("Full"),
                               ini.SectionExists("none")});
             },
             "false,true,false"),
    readCase("ValueExistsWithoutRegardToCase", "[a]\r\nKey=\r\n[b]\r\nother=1\r\n",
             [](IniFile& ini) {
                 // The key must sit in the section named: "other" lives in [b] and "key" lives in
                 // [a], so both crossed lookups give false.
                 return flags({ini.ValueExists("A", "key"), ini.ValueExists("a", "other"),
                               ini.ValueExists("b", "key")});
             },
             "true,false,false"),

    // Writing.
    changeCase("WriteReplacesKeyInItsPlace", "[a]\r\nKey=1\r\nother=2\r\n",
               [](IniFile& ini) { ini.WriteString("A", "key", "3"); },
               "[a]\r\nKey=3\r\nother=2\r\n"),
    changeCase("WriteAddsKeyAfterLastEntryOfSection", "[a]\r\nk=1\r\n\r\n[b]\r\nk=2\r\n",
               [](IniFile& ini) { ini.WriteString("a", "new", "v"); },
               "[a]\r\nk=1\r\nnew=v\r\n\r\n[b]\r\nk=2\r\n"),
    changeCase("WriteAddsKeyToSectionWithoutEntries", "[a]\r\n[b]\r\nk=2\r\n",
               [](IniFile& ini) { ini.WriteString("a", "new", "v"); },
               "[a]\r\nnew=v\r\n[b]\r\nk=2\r\n"),
    changeCase("WriteAddsSectionAtEnd", "[a]\r\nk=1\r\n",
               [](IniFile& ini) { ini.WriteString("b", "k", "2"); },
               "[a]\r\nk=1\r\n[b]\r\nk=2\r\n"),
    changeCase("WriteCreatesFile", std::nullopt,
               [](IniFile& ini) { ini.WriteString("Settings", "k", "v"); },
               "[Settings]\r\nk=v\r\n"),
    changeCase("WriteKeepsOtherLinesAndEndsEveryLineWithCrLf",
               "; top\n\n[a]\n# note\nk=1\n[b]\n x = y ",
               [](IniFile& ini) { ini.WriteString("a", "k", "2"); },
               "; top\r\n\r\n[a]\r\n# note\r\nk=2\r\n[b]\r\n x = y \r\n"),
    changeCase("WriteKeepsByteOrderMark", kByteOrderMark + "[a]\r\nk=1\r\n",
               [](IniFile& ini) { ini.WriteString("a", "k", QStringLiteral("\u00E9")); },
               kByteOrderMark + "[a]\r\nk=\xC3\xA9\r\n"),
    changeCase("WriteOfSameValueWritesNothing", "[a]\nk = 1\n",
               [](IniFile& ini) { ini.WriteString("A", "K", "1"); }, "[a]\nk = 1\n"),
    changeCase("WriteOfSeveralKeysOfWhichNoneChangesWritesNothing", "[a]\nk = 1\nj=2\n",
               [](IniFile& ini) { ini.WriteStrings("A", {{"K", "1"}, {"j", "2"}}); }, "[a]\nk = 1\nj=2\n"),

    // Erasing and deleting.
    changeCase("EraseRemovesSectionLineAndEntries",
               "[a]\r\nk=1\r\n[B]\r\nk=2\r\n; c\r\n\r\n[c]\r\nk=3\r\n",
               [](IniFile& ini) { ini.EraseSection("b"); }, "[a]\r\nk=1\r\n[c]\r\nk=3\r\n"),
    changeCase("EraseOfMissingSectionWritesNothing", "[a]\nk=1\n",
               [](IniFile& ini) { ini.EraseSection("b"); }, "[a]\nk=1\n"),
    changeCase("EraseOnMissingFileCreatesNothing", std::nullopt,
               [](IniFile& ini) { ini.EraseSection("a"); }, std::nullopt),
    changeCase("DeleteKeyRemovesEntry", "[a]\r\nk=1\r\nj=2\r\n[b]\r\nk=3\r\n",
               [](IniFile& ini) { ini.DeleteKey("A", "K"); }, "[a]\r\nj=2\r\n[b]\r\nk=3\r\n"),
    changeCase("DeleteOfMissingKeyWritesNothing", "[a]\nk=1\n",
               [](IniFile& ini) {
                   // Covers a missing key in a present section.
                   ini.DeleteKey("a", "j");
                   // Covers a section missing altogether; neither call may rewrite the line feeds.
                   ini.DeleteKey("b", "k");
               },
               "[a]\nk=1\n"),
    changeCase("DeleteOnMissingFileCreatesNothing", std::nullopt,
               [](IniFile& ini) { ini.DeleteKey("a", "k"); }, std::nullopt),
};

class IniFileCase : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniFileCase, GivesResultAndLeavesFile)
{
    const IniCase& c = GetParam();
    // A folder of its own per case, so the entry checks below see only this case's file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fileName = dir.filePath("test.conf");
    // When before is nullopt no file is written; these are the missing-file cases.
    if (c.before)
        writeBytes(fileName, *c.before);

    IniFile ini(fileName);
    EXPECT_EQ(c.call(ini), c.result);

    if (c.after) {
        // Compares bytes exactly, so line ends and the byte order mark count.
        EXPECT_EQ(readBytes(fileName), *c.after);
        // No temporary file is left behind.
        EXPECT_EQ(entries(dir.path()), QStringList{"test.conf"});
    } else {
        // No file may appear: reads, erases and deletes on a missing file must not create one.
        EXPECT_TRUE(entries(dir.path()).isEmpty());
    }
}

// Names each instance after its row, so a failure shows which case broke.
INSTANTIATE_TEST_SUITE_P(Ini, IniFileCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IniFileWriteError, NamesTheFileWhenItsFolderIsAFile)
{
    QTemporaryDir dir;
    // A plain file stands where the folder of test.conf would be, so the file cannot be created.
    writeBytes(dir.filePath("plain"), "text");
    const QString fileName = dir.filePath("plain/test.conf");
    IniFile ini(fileName);

    try {
        ini.WriteString("a", "k", "v");
        FAIL() << "the write succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.text(), "Unable to write to " + fileName);
    }
    // The failed write neither replaced nor removed the plain file.
    EXPECT_EQ(readBytes(dir.filePath("plain")), "text");
}

TEST(IniFileWriteError, NamesTheFileWhenItIsAFolder)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath("test.conf");
    // A folder takes the file's name, so every change fails.
    ASSERT_TRUE(QDir().mkdir(fileName));
    IniFile ini(fileName);

    // All three changes must throw. EraseSection and DeleteKey do so too, though on a missing file
    // they write nothing without an error, so a folder is not taken for an absent file.
    for (const auto& change : std::initializer_list<std::function<void()>>{
             [&] { ini.WriteString("a", "k", "v"); },
             [&] { ini.EraseSection("a"); },
             [&] { ini.DeleteKey("a", "k"); },
         }) {
        try {
            change();
            FAIL() << "the change succeeded";
        } catch (const Error& error) {
            EXPECT_EQ(error.text(), "Unable to write to " + fileName);
        }
    }
    EXPECT_TRUE(QFileInfo(fileName).isDir());
    // A read through the folder's path does not throw; it gives the default.
    EXPECT_EQ(ini.ReadString("a", "k", "dflt"), "dflt");
}

TEST(IniFileWriteError, LineBreakCannotOpenASectionOfItsOwn)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath("test.conf");
    writeBytes(fileName, "[a]\r\nk=1\r\n");
    IniFile ini(fileName);

    // A line break in the value would let the written text open a section "[evil]" of its own.
    EXPECT_THROW(ini.WriteString("a", "k", "x\r\n[evil]\r\nk=2"), Error);
    // The same holds for a line break in the key.
    EXPECT_THROW(ini.WriteString("a", "k\n[evil]", "x"), Error);
    // The same holds for a section name holding "]" and a line break.
    EXPECT_THROW(ini.WriteString("a]\n[evil", "k", "x"), Error);
    // All three were refused before any byte reached the file.
    EXPECT_EQ(readBytes(fileName), "[a]\r\nk=1\r\n");
}

TEST(IniFileWriteError, RefusesWhatItCouldNotReadBack)
{
    const struct {
        const char* section;
        const char* key;
    } cases[] = {
        {"a", ""}, {"a", " \t"}, {"a", "k=v"}, {"a", "=k"}, {"a", "[k"}, {"a", "[a]"},
        {"a", ";k"}, {"a", "#k"}, {"a", " k"}, {"a", "k "}, {"a", "k\r"},
        {"a]", "k"}, {"]", "k"}, {"a]b", "k"}, {"a\nb", "k"}, {"a\r", "k"}, {" a", "k"},
    };
    QTemporaryDir dir;
    const QString existing = dir.filePath("test.conf");
    const QString missing = dir.filePath("new.conf");
    writeBytes(existing, "[a]\r\nk=1\r\n");

    for (const auto& c : cases) {
        // Each name is tried on an existing file and on a missing one.
        for (const QString& fileName : {existing, missing}) {
            SCOPED_TRACE(std::string("[") + c.section + "] " + c.key);
            try {
                IniFile(fileName).WriteString(c.section, c.key, "v");
                ADD_FAILURE() << "the write succeeded";
            } catch (const Error& error) {
                EXPECT_EQ(error.text(), "Unable to write to " + fileName);
            }
        }
    }
    // Neither file changed, and the missing one was not created.
    EXPECT_EQ(readBytes(existing), "[a]\r\nk=1\r\n");
    EXPECT_EQ(entries(dir.path()), QStringList{"test.conf"});

    // What may stand inside a name is written and found again.
    IniFile ini(existing);
    // These characters are allowed inside names: the section name holds '[', ';', '#' and '=', and
    // the keys hold ';', '#', ']', a blank and a non-ASCII letter. Each must read back as written.
    for (const char* key : {"k;1", "k#", "k]", "a b", "\xC3\xA9"}) {
        ini.WriteString("s[1;#=", key, key);
        EXPECT_EQ(ini.ReadString("s[1;#=", key, "missing"), QString::fromUtf8(key));
    }
}

// Several keys written at once land exactly where one write after the other
// would put them, byte for byte.
TEST(IniFileWriteStrings, GivesTheBytesOfOneWriteAfterTheOther)
{
    // The starting files: none, an empty one, and one with the key already last. One has
    // mixed-case keys and a later section, one has a byte order mark, bare line feeds and a
    // lower-case [settings] before [Settings], and one holds the same value.
    const std::optional<QByteArray> files[] = {
        std::nullopt,
        "",
        "[Settings]\r\nconfigMigrated=true\r\n",
        "[Settings]\r\nSECRET=old\r\nconfigMigrated=true\r\nToken=old\r\n[b]\r\nk=2\r\n",
        kByteOrderMark + "; top\n[other]\nk=1\n[settings]\n\n[Settings]\ntoken=x\n",
        "[Settings]\r\ntoken=same\r\n",
    };
    // Entry lists cover a same-value key, empty values and three keys, two of them new.
    const QList<std::pair<QString, QString>> entryLists[] = {
        {{"token", "same"}, {"secret", "S"}},
        {{"token", ""}, {"secret", ""}},
        {{"secret", "S"}, {"token", "T"}, {"autoMinimize", "true"}},
    };
    QTemporaryDir dir;
    const QString together = dir.filePath("together.conf");
    const QString apart = dir.filePath("apart.conf");
    for (const std::optional<QByteArray>& before : files) {
        for (const auto& entries : entryLists) {
            SCOPED_TRACE(before ? before->toStdString() : std::string("no file"));
            // Clears the previous round, so the no-file case really starts with no file.
            QFile::remove(together);
            QFile::remove(apart);
            if (before) {
                writeBytes(together, *before);
                writeBytes(apart, *before);
            }
            // One WriteStrings call on one copy, and one WriteString per pair in list order on the
            // other; the two files must end byte-identical.
            IniFile(together).WriteStrings("Settings", entries);
            for (const auto& [key, value] : entries)
                IniFile(apart).WriteString("Settings", key, value);
            EXPECT_EQ(readBytes(together), readBytes(apart));
        }
    }
}

TEST(IniFileWriteStrings, OneRefusedValueLeavesEveryKeyUnwritten)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath("test.conf");
    writeBytes(fileName, "[a]\r\nk=1\r\n");

    // The second value holds a line break and is refused.
    EXPECT_THROW(IniFile(fileName).WriteStrings("a", {{"k", "2"}, {"j", "x\r\n[evil]"}}), Error);
    // The first key's change from 1 to 2 was not written either: the refusal covers the whole
    // call.
    EXPECT_EQ(readBytes(fileName), "[a]\r\nk=1\r\n");
}

} // namespace
} // namespace tessel
