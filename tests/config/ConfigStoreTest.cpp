#include "ConfigStore.h"
#include "Error.h"
#include "StoreFixture.h"
#include "TextFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <sys/stat.h>

namespace tessel {
namespace {

using test::entries;
using test::readBytes;
using test::writeBytes;

// The error text of a call that must fail.
QString errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Error& error) {
        return error.text();
    }
    return QStringLiteral("<no error>");
}

class ConfigStoreTest : public test::StoreFixture {};

TEST_F(ConfigStoreTest, ValuesGoToTheirFilesAndSections)
{
    store.setAppValue("autoMinimize", "True");
    store.setBucketValue("b1", "type", "s3", true);
    store.setBucketValue("b1", "mountpoint", "E:", false);

    EXPECT_EQ(readBytes(settingsFile), "[Settings]\r\nautoMinimize=True\r\n");
    EXPECT_EQ(readBytes(engineFile), "[b1]\r\ntype=s3\r\n");
    EXPECT_EQ(readBytes(folder + "b1.conf"), "[Settings]\r\nmountpoint=E:\r\n");
    // A flag is a plain string to the store: "True" is kept as it was written.
    EXPECT_EQ(store.getAppValue("AUTOMINIMIZE"), "True");
    EXPECT_EQ(store.getBucketValue("b1", "TYPE", true), "s3");
    EXPECT_EQ(store.getBucketValue("b1", "mountPoint", false), "E:");
    EXPECT_EQ(store.getBucketValue("b1", "mountpoint", true), "");
    EXPECT_EQ(store.getBucketValue("b1", "type", false), "");
    EXPECT_EQ(store.bucketSections(), QStringList{"b1"});
}

TEST_F(ConfigStoreTest, ReadsOfMissingFilesGiveEmptyAndCreateNothing)
{
    EXPECT_EQ(store.getAppValue("token"), "");
    EXPECT_EQ(store.getBucketValue("b1", "bucketid", false), "");
    EXPECT_EQ(store.getBucketValue("b1", "type", true), "");
    EXPECT_TRUE(store.bucketSections().isEmpty());
    EXPECT_TRUE(entries(folder).isEmpty());
}

TEST_F(ConfigStoreTest, RefusedWritesRaiseTheWriteError)
{
    // Every file of the store is a folder here, so no write can succeed.
    for (const QString& name : {engineFile, settingsFile, folder + "b1.conf"})
        ASSERT_TRUE(QDir().mkdir(name));

    EXPECT_EQ(errorOf([&] { store.setAppValue("token", "AB"); }),
              "Unable to write to " + settingsFile);
    EXPECT_EQ(errorOf([&] { store.setBucketValue("b1", "bucketid", "1", false); }),
              "Unable to write to " + folder + "b1.conf");
    // The engine file too: a Save must not pass a bucket off as written.
    EXPECT_EQ(errorOf([&] { store.setBucketValue("b1", "type", "s3", true); }),
              "Unable to write to " + engineFile);
    EXPECT_TRUE(QFileInfo(engineFile).isDir());
}

TEST_F(ConfigStoreTest, EngineSectionIsFoundInAnyCaseListedOrNot)
{
    writeBytes(engineFile, "[Vault]\r\ntype=crypt\r\n[empty]\r\n; nothing\r\n[a]\r\nk=1\r\n");

    for (const char* name : {"vault", "VAULT", "a"})
        EXPECT_TRUE(store.hasEngineSection(name)) << name;
    for (const char* name : {"vaul", "empty", "b"})
        EXPECT_FALSE(store.hasEngineSection(name)) << name;
    EXPECT_FALSE(ConfigStore(folder, folder + "missing.conf", settingsFile).hasEngineSection("a"));
}

TEST_F(ConfigStoreTest, DiscardedNewBucketLeavesTheOtherBucketsAndOwnFilesAlone)
{
    const QByteArray others = "[first]\r\nk=1\r\n[last]\r\nk=2\r\n";
    const struct {
        const char* name;
        QByteArray engineBefore; // empty: no engine file
        bool removeOwnFile;
        bool ownFileStays;
    } cases[] = {
        {"AmongOthers", others, true, false},
        {"OnlyBucket", "", true, false},
        {"OwnFileThatWasThereBefore", others, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(engineFile);
        if (!c.engineBefore.isEmpty())
            writeBytes(engineFile, c.engineBefore);
        store.setBucketValue("n", "type", "s3", true);
        store.setBucketValue("n", "useCache", "true", false);

        store.discardNewBucket("n", c.removeOwnFile);

        if (c.engineBefore.isEmpty())
            EXPECT_FALSE(QFile::exists(engineFile));
        else
            EXPECT_EQ(readBytes(engineFile), c.engineBefore);
        EXPECT_EQ(QFile::exists(store.bucketFile("n")), c.ownFileStays);
        QFile::remove(store.bucketFile("n"));
    }
}

TEST_F(ConfigStoreTest, DeleteBucketErasesBothSectionsAndTheOwnFile)
{
    writeBytes(engineFile, "[a]\r\ntype=s3\r\n[b]\r\ntype=s3\r\n");
    writeBytes(settingsFile, "[Settings]\r\ntoken=AB\r\n[a]\r\nold=1\r\n");
    writeBytes(folder + "a.conf", "[Settings]\r\nbucketid=1\r\n");
    writeBytes(folder + "b.conf", "[Settings]\r\nbucketid=2\r\n");

    EXPECT_TRUE(store.deleteBucket("a"));

    EXPECT_EQ(readBytes(engineFile), "[b]\r\ntype=s3\r\n");
    EXPECT_EQ(readBytes(settingsFile), "[Settings]\r\ntoken=AB\r\n");
    EXPECT_EQ(entries(folder),
              (QStringList{"b.conf", "brdtessel.conf", "brdtesselSettings.conf"}));
}

TEST_F(ConfigStoreTest, DeleteBucketWithoutOwnFileErasesSectionsThenFails)
{
    writeBytes(engineFile, "[a]\r\ntype=s3\r\n[b]\r\ntype=s3\r\n");
    writeBytes(settingsFile, "[Settings]\r\ntoken=AB\r\n[a]\r\nold=1\r\n");

    const QString error = errorOf([&] { store.deleteBucket("a"); });
    EXPECT_TRUE(error.contains(folder + "a.conf")) << error.toStdString();
    EXPECT_EQ(readBytes(engineFile), "[b]\r\ntype=s3\r\n");
    EXPECT_EQ(readBytes(settingsFile), "[Settings]\r\ntoken=AB\r\n");
    EXPECT_EQ(errorOf([&] { store.deleteBucket("a"); }), error);
}

class ReservedNameTest : public ConfigStoreTest, public ::testing::WithParamInterface<const char*> {
protected:
    const QByteArray engineText = QByteArray("[Settings]\r\nbucketid=engine\r\n[") + GetParam()
        + "]\r\ntype=s3\r\n[b]\r\ntype=s3\r\n";
    const QByteArray settingsText = "[Settings]\r\nbucketid=app\r\ntoken=AB\r\n";

    void SetUp() override
    {
        writeBytes(engineFile, engineText);
        writeBytes(settingsFile, settingsText);
    }
};

TEST_P(ReservedNameTest, NeverReachesASharedFile)
{
    const QString name = GetParam();
    EXPECT_TRUE(ConfigStore::isReservedBucketName(name));

    EXPECT_EQ(store.getBucketValue(name, "bucketid", false), "");
    EXPECT_EQ(errorOf([&] { store.setBucketValue(name, "bucketid", "x", false); }),
              QStringLiteral("The bucket name \"%1\" is reserved.").arg(name));
    EXPECT_EQ(errorOf([&] { store.renameBucketSection("b", name); }),
              QStringLiteral("The bucket name \"%1\" is reserved.").arg(name));
    EXPECT_EQ(readBytes(engineFile), engineText);
    EXPECT_EQ(readBytes(settingsFile), settingsText);

    EXPECT_TRUE(store.deleteBucket(name));
    EXPECT_EQ(readBytes(engineFile), "[Settings]\r\nbucketid=engine\r\n[b]\r\ntype=s3\r\n");
    EXPECT_EQ(readBytes(settingsFile), settingsText);
}

TEST_P(ReservedNameTest, RenamedAwayWithoutTakingTheSharedFile)
{
    EXPECT_TRUE(store.renameBucketSection(GetParam(), "c"));

    EXPECT_EQ(readBytes(engineFile),
              "[Settings]\r\nbucketid=engine\r\n[c]\r\ntype=s3\r\n[b]\r\ntype=s3\r\n");
    EXPECT_EQ(readBytes(settingsFile), settingsText);
    EXPECT_EQ(entries(folder), (QStringList{"brdtessel.conf", "brdtesselSettings.conf"}));
}

INSTANTIATE_TEST_SUITE_P(Names, ReservedNameTest,
                         ::testing::Values("brdtessel", "BrdTessel", "brdtesselsettings",
                                           "BRDTESSELSETTINGS"));

// A hand-edited engine file may name a section so that the bucket's own file
// would lie outside the data folder; the store never touches such a file.
TEST(UnsafeName, NeverReachesAFileOutsideTheDataFolder)
{
    QTemporaryDir dir;
    const QString outside = dir.path() + QStringLiteral("/x.conf");
    const QString folder = dir.path() + QStringLiteral("/data/");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString engineFile = folder + QStringLiteral("brdtessel.conf");
    ConfigStore store(folder, engineFile, folder + QStringLiteral("brdtesselSettings.conf"));
    const QByteArray outsideText = "[Settings]\r\nbucketid=outside\r\ncryptTarget=false\r\n";
    writeBytes(outside, outsideText);

    for (const QString& name : {QStringLiteral("../x"), QStringLiteral("..\\x"), QStringLiteral("-x")}) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray engineText = "[" + name.toUtf8() + "]\r\ntype=s3\r\nbucketid=moved\r\n";
        writeBytes(engineFile, engineText);

        EXPECT_FALSE(store.hasOwnFile(name));
        EXPECT_EQ(store.getBucketValue(name, "bucketid", false), "");
        EXPECT_EQ(errorOf([&] { store.setBucketValue(name, "bucketid", "x", false); }),
                  QStringLiteral("The bucket name \"%1\" cannot be a file name.").arg(name));
        store.setAppValue("configMigrated2", "");
        store.migrateBucketSettings({name});
        EXPECT_EQ(readBytes(engineFile), engineText) << "the keys stay in the engine file";
        EXPECT_TRUE(store.deleteBucket(name));
        EXPECT_EQ(readBytes(engineFile), "");
        EXPECT_EQ(readBytes(outside), outsideText);
    }
    EXPECT_EQ(entries(dir.path()), (QStringList{"data", "x.conf"}));
    EXPECT_EQ(entries(folder), (QStringList{"brdtessel.conf", "brdtesselSettings.conf"}));
}

TEST(ReservedName, OtherNamesAreFree)
{
    for (const char* name : {"brdtessel2", "tessel", "settings", "brdtesselsetting", ""})
        EXPECT_FALSE(ConfigStore::isReservedBucketName(name)) << name;
}

// The engine file before and after renaming the bucket "a" to "b".
struct RenameCase {
    const char* name;
    QByteArray before;
    QByteArray after;
};

void PrintTo(const RenameCase& c, std::ostream* os)
{
    *os << c.name;
}

const RenameCase kRenames[] = {
    // Values hold data, such as a secret key with "[a]" in it: they keep every
    // byte. A section line that spells the name in another case is not renamed.
    {"SectionLinesOnlyAndTheirCaseMatters",
     "[first]\r\nk=1\r\n[a]\r\ntype=s3\r\nnote=[a] and [A]\r\n[A]\r\nk=1\r\n[last]\r\n"
     "secret_access_key=k[a]q\r\n  x [a]\r\n",
     "[first]\r\nk=1\r\n[b]\r\ntype=s3\r\nnote=[a] and [A]\r\n[A]\r\nk=1\r\n[last]\r\n"
     "secret_access_key=k[a]q\r\n  x [a]\r\n"},
    {"BlanksAroundTheSectionLineKept", "\t[a]  \r\nk=1\r\n", "\t[b]  \r\nk=1\r\n"},
    {"EveryLineEndsWithCrLf", "[a]\ntype=s3\n\n[c]\r\nk=1", "[b]\r\ntype=s3\r\n\r\n[c]\r\nk=1\r\n"},
    {"ByteOrderMarkKept", "\xEF\xBB\xBF[a]\r\nk=\xC3\xA9\r\n", "\xEF\xBB\xBF[b]\r\nk=\xC3\xA9\r\n"},
    {"BytesOfOtherEncodingsKept", "[a]\r\nk=\xE9\r\n", "[b]\r\nk=\xE9\r\n"},
};

class RenameText : public ConfigStoreTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameText, EditsTheEngineFile)
{
    writeBytes(engineFile, GetParam().before);
    writeBytes(folder + "a.conf", "[Settings]\r\nbucketid=1\r\n");
    writeBytes(settingsFile, "[Settings]\r\ntoken=AB\r\n[a]\r\nk=1\r\n");

    EXPECT_TRUE(store.renameBucketSection("a", "b"));

    EXPECT_EQ(readBytes(engineFile), GetParam().after);
    EXPECT_EQ(readBytes(folder + "b.conf"), "[Settings]\r\nbucketid=1\r\n");
    EXPECT_EQ(readBytes(settingsFile), "[Settings]\r\ntoken=AB\r\n[a]\r\nk=1\r\n");
    EXPECT_EQ(entries(folder),
              (QStringList{"b.conf", "brdtessel.conf", "brdtesselSettings.conf"}));
}

INSTANTIATE_TEST_SUITE_P(Rename, RenameText, ::testing::ValuesIn(kRenames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigStoreTest, RenamedBucketKeepsItsPlaceAndSettings)
{
    writeBytes(engineFile, "[first]\r\nk=1\r\n[a]\r\naccess_key_id=K\r\n[last]\r\nk=1\r\n");
    store.setBucketValue("a", "mountpoint", "E:", false);

    store.renameBucketSection("a", "b");

    EXPECT_EQ(store.bucketSections(), (QStringList{"first", "b", "last"}));
    EXPECT_EQ(store.getBucketValue("b", "access_key_id", true), "K");
    EXPECT_EQ(store.getBucketValue("b", "mountpoint", false), "E:");
}

TEST_F(ConfigStoreTest, RenameNeverOverwritesAnExistingOwnFile)
{
    const QByteArray engineText = "[a]\ntype=s3\n";
    writeBytes(engineFile, engineText);
    writeBytes(folder + "a.conf", "[Settings]\r\nbucketid=1\r\n");
    writeBytes(folder + "B.conf", "[Settings]\r\nbucketid=2\r\n");

    EXPECT_EQ(errorOf([&] { store.renameBucketSection("a", "b"); }),
              "A settings file for the bucket \"b\" exists already.");

    EXPECT_EQ(readBytes(engineFile), engineText);
    EXPECT_EQ(readBytes(folder + "a.conf"), "[Settings]\r\nbucketid=1\r\n");
    EXPECT_EQ(readBytes(folder + "B.conf"), "[Settings]\r\nbucketid=2\r\n");
}

TEST_F(ConfigStoreTest, RenameWithoutOwnFileRenamesTheSectionOnly)
{
    writeBytes(engineFile, "[a]\r\ntype=s3\r\n");

    EXPECT_TRUE(store.renameBucketSection("a", "b"));

    EXPECT_EQ(readBytes(engineFile), "[b]\r\ntype=s3\r\n");
    EXPECT_EQ(entries(folder), QStringList{"brdtessel.conf"});
}

TEST_F(ConfigStoreTest, RenameOfSectionSpelledOtherwiseKeepsTheOwnFile)
{
    // The name in brackets inside a value is no section line either.
    const QByteArray engineText = "[A]\ntype=s3\nsecret_access_key=k[a]q\n";
    writeBytes(engineFile, engineText);
    writeBytes(folder + "a.conf", "[Settings]\r\nbucketid=1\r\n");

    EXPECT_TRUE(store.renameBucketSection("a", "b"));

    EXPECT_EQ(readBytes(engineFile), engineText);
    EXPECT_EQ(entries(folder), (QStringList{"a.conf", "brdtessel.conf"}));
}

TEST_F(ConfigStoreTest, RenameWithoutEngineFileChangesNothing)
{
    writeBytes(folder + "a.conf", "[Settings]\r\nbucketid=1\r\n");

    const QString error = errorOf([&] { store.renameBucketSection("a", "b"); });

    EXPECT_TRUE(error.startsWith("Cannot open file \"" + engineFile + "\"")) << error.toStdString();
    EXPECT_EQ(entries(folder), QStringList{"a.conf"});
}

// The permission bits of a file or folder; -1 when it does not exist.
int modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// Sets the process's file-creation mask for the life of the object.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

// The files hold the secret keys and the sign-in: whatever the creation mask
// and whatever mode an older file had, every file the store writes is its
// owner's alone.
TEST_F(ConfigStoreTest, EveryWrittenFileIsReadableByItsOwnerOnly)
{
    const ScopedUmask open(0);
    writeBytes(folder + "old.conf", "[Settings]\r\nbucketid=1\r\n");
    ASSERT_TRUE(QFile::setPermissions(folder + "old.conf", QFileDevice::Permissions(0x6666)));
    ASSERT_EQ(modeOf(folder + "old.conf"), 0666);

    const struct {
        const char* label;
        std::function<void()> write;
        QString file;
    } cases[] = {
        {"new settings file", [&] { store.setAppValue("token", "41"); }, settingsFile},
        {"new engine file", [&] { store.setBucketValue("b", "secret_access_key", "S", true); }, engineFile},
        {"new own file", [&] { store.setBucketValue("b", "bucketid", "B", false); }, folder + "b.conf"},
        {"older own file", [&] { store.setBucketValue("old", "bucketid", "2", false); }, folder + "old.conf"},
        {"renamed engine file", [&] { store.renameBucketSection("b", "c"); }, engineFile},
        {"erased section", [&] { store.deleteBucket("c"); }, engineFile},
    };
    for (const auto& c : cases) {
        c.write();
        EXPECT_EQ(modeOf(c.file), 0600) << c.label;
    }
}

TEST_F(ConfigStoreTest, FailedWriteLeavesNoTemporaryFileBehind)
{
    ASSERT_TRUE(QDir().mkpath(folder + "held.conf/inside"));
    QString errorText;
    EXPECT_FALSE(textfile::write(folder + "held.conf", TextLines{false, {"[a]", "k=1"}}, errorText));
    EXPECT_FALSE(errorText.isEmpty());
    EXPECT_EQ(entries(folder), QStringList{"held.conf"});
}

TEST_F(ConfigStoreTest, FileThatIsALinkIsWrittenWhereItPoints)
{
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("kept.conf");
    writeBytes(target, "[b]\r\ntype=s3\r\n");
    ASSERT_TRUE(QFile::link(target, engineFile));

    store.setBucketValue("b", "acl", "private", true);

    EXPECT_TRUE(QFileInfo(engineFile).isSymLink());
    EXPECT_EQ(readBytes(target), "[b]\r\ntype=s3\r\nacl=private\r\n");
    EXPECT_EQ(modeOf(target), 0600);
    EXPECT_EQ(entries(elsewhere.path()), QStringList{"kept.conf"});
}

TEST(SecureDataFolder, TightensTheFolderAndRemovesOnlyTheStoresLeftoverTemporaries)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Tessel/");
    ASSERT_TRUE(QDir().mkpath(folder + "cache"));
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions(0x7755)));
    ASSERT_EQ(modeOf(folder), 0755);
    const QStringList leftovers{"brdtessel.conf.tessel-save-Ab12Cd", "photos.conf.tessel-save-zzzzzz",
                                ".hidden.tessel-save-000000"};
    const QStringList others{"brdtessel.conf", "photos.conf", "photos.conf.backup",
                             "photos.conf.tessel-save-abc", "photos.conf.tessel-save-abcdefg",
                             "photos.conf.tessel-save-ab_cde", "tessel-save-abcdef", "log.txt", "rcbrd.exe"};
    for (const QString& name : leftovers + others)
        writeBytes(folder + name, "x");
    ASSERT_TRUE(QDir().mkdir(folder + "kept.tessel-save-folder"));
    // A link of the pattern goes, and what it points to stays.
    const QString target = dir.path() + QStringLiteral("/elsewhere.conf");
    writeBytes(target, "keep");
    ASSERT_TRUE(QFile::link(target, folder + "link.conf.tessel-save-L1nk00"));

    ConfigStore store(folder, folder + "brdtessel.conf", folder + "brdtesselSettings.conf");
    store.secureDataFolder();

    EXPECT_EQ(modeOf(folder), 0700);
    QStringList expected = others;
    expected << "cache" << "kept.tessel-save-folder";
    expected.sort();
    EXPECT_EQ(entries(folder), expected);
    EXPECT_EQ(readBytes(target), "keep");
}

} // namespace
} // namespace tessel
