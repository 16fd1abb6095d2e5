/*
 * Tests the two one-time migrations of ConfigStore in a fresh store folder.
 * migrateApplicationSettings moves the engine file's Settings section into the settings file and
 * sets configMigrated. migrateBucketSettings moves certain keys of each listed bucket section into
 * that bucket's own file and sets configMigrated2. A set flag stops a second run. A failed run
 * leaves its flag unset, so the migration runs again later.
 */
#include "ConfigStore.h"
#include "Error.h"
#include "StoreFixture.h"

#include <QDir>
#include <QTemporaryDir>

namespace tessel {
namespace {

using test::entries;
using test::readBytes;
using test::writeBytes;

class MigrationTest : public test::StoreFixture {};

TEST_F(MigrationTest, FirstStartMovesNothingAndSetsTheFlag)
{
    store.migrateApplicationSettings();

    // With no files at all, the settings file is made holding only the flag, and nothing else
    // appears in the folder.
    EXPECT_EQ(readBytes(settingsFile), "[Settings]\r\nconfigMigrated=true\r\n");
    EXPECT_EQ(entries(folder), QStringList{"brdtesselSettings.conf"});
}

TEST_F(MigrationTest, SettingsSectionMovesInOrderAndIsErased)
{
    writeBytes(engineFile, "[b1]\r\ntype=s3\r\n[settings]\r\ntoken=AA\r\nautoMinimize=true\r\n"
                           "secret=BB\r\n[b2]\r\ntype=s3\r\n");
    writeBytes(settingsFile, "[Settings]\r\nTOKEN=old\r\nshowPopupNotifications=true\r\n");

    store.migrateApplicationSettings();

    // "[settings]" matches "Settings" in any case. The existing TOKEN keeps its spelling and place
    // but takes the value AA. Keys that are new are appended in engine order, and the flag comes
    // last.
    EXPECT_EQ(readBytes(settingsFile),
              "[Settings]\r\nTOKEN=AA\r\nshowPopupNotifications=true\r\nautoMinimize=true\r\n"
              "secret=BB\r\nconfigMigrated=true\r\n");
    EXPECT_EQ(readBytes(engineFile), "[b1]\r\ntype=s3\r\n[b2]\r\ntype=s3\r\n");
}

TEST_F(MigrationTest, SettingsSectionWithoutKeyStaysAndTheFlagIsSet)
{
    const QByteArray engineText = "[Settings]\n; nothing\n[b1]\ntype=s3\n";
    writeBytes(engineFile, engineText);

    store.migrateApplicationSettings();

    // A Settings section without a key is left in the engine file untouched, yet the flag is still
    // set.
    EXPECT_EQ(readBytes(engineFile), engineText);
    EXPECT_EQ(readBytes(settingsFile), "[Settings]\r\nconfigMigrated=true\r\n");
}

TEST_F(MigrationTest, ApplicationSettingsMoveOnlyOnce)
{
    const QByteArray engineText = "[Settings]\r\ntoken=AA\r\n";
    writeBytes(engineFile, engineText);
    writeBytes(settingsFile, "[Settings]\r\nconfigMigrated=true\r\n");

    store.migrateApplicationSettings();

    EXPECT_EQ(readBytes(engineFile), engineText);
    EXPECT_EQ(readBytes(settingsFile), "[Settings]\r\nconfigMigrated=true\r\n");
}

TEST_F(MigrationTest, FailedApplicationMigrationRunsAgainLater)
{
    const QByteArray engineText = "[Settings]\r\ntoken=AA\r\n[b1]\r\ntype=s3\r\n";
    writeBytes(engineFile, engineText);
    // A folder at the settings file's path makes the write fail.
    ASSERT_TRUE(QDir().mkdir(settingsFile));

    EXPECT_THROW(store.migrateApplicationSettings(), Error);
    EXPECT_EQ(readBytes(engineFile), engineText);
    // The flag reads as empty, so the next start tries again.
    EXPECT_EQ(store.getAppValue("configMigrated"), "");

    ASSERT_TRUE(QDir().rmdir(settingsFile));
    store.migrateApplicationSettings();

    // Once the folder is gone, the second run moves token and erases the engine's Settings
    // section.
    EXPECT_EQ(readBytes(settingsFile), "[Settings]\r\ntoken=AA\r\nconfigMigrated=true\r\n");
    EXPECT_EQ(readBytes(engineFile), "[b1]\r\ntype=s3\r\n");
}

TEST_F(MigrationTest, BucketSettingsMoveInTableOrder)
{
    writeBytes(engineFile,
               "[b1]\r\ntype=s3\r\nquotaExceeded=true\r\nMountPoint=E:\r\nautoActivate=true\r\n"
               "bucketId=\r\naccess_key_id=K\r\ncryptTarget=true\r\nuseCache=false\r\n"
               "[b2]\r\ntype=s3\r\nendpoint=x\r\n"
               "[SETTINGS]\r\nmountpoint=F:\r\n");

    store.migrateBucketSettings(store.bucketSections());

    // Keys leave in the order the store lists them, not in file order: autoActivate, mountpoint,
    // bucketid, useCache, quotaExceeded. They are written in that spelling, so MountPoint becomes
    // mountpoint. An empty bucketId moves too, while access_key_id and cryptTarget stay.
    EXPECT_EQ(readBytes(folder + "b1.conf"),
              "[Settings]\r\nautoActivate=true\r\nmountpoint=E:\r\nbucketid=\r\nuseCache=false\r\n"
              "quotaExceeded=true\r\n");
    EXPECT_EQ(readBytes(engineFile),
              "[b1]\r\ntype=s3\r\naccess_key_id=K\r\ncryptTarget=true\r\n"
              "[b2]\r\ntype=s3\r\nendpoint=x\r\n"
              "[SETTINGS]\r\nmountpoint=F:\r\n");
    // b2 holds none of the keys and gets no file; the Settings section is no bucket.
    EXPECT_EQ(entries(folder),
              (QStringList{"b1.conf", "brdtessel.conf", "brdtesselSettings.conf"}));
    EXPECT_EQ(store.getAppValue("configMigrated2"), "true");
}

TEST_F(MigrationTest, BucketSettingsMoveOnlyOnce)
{
    const QByteArray engineText = "[b1]\r\nmountpoint=E:\r\n";
    writeBytes(engineFile, engineText);
    // With the flag already set, the call below moves nothing.
    store.setAppValue("configMigrated2", "true");

    store.migrateBucketSettings({"b1"});

    EXPECT_EQ(readBytes(engineFile), engineText);
    EXPECT_EQ(entries(folder), (QStringList{"brdtessel.conf", "brdtesselSettings.conf"}));
}

TEST_F(MigrationTest, BucketOfReservedNameKeepsItsKeys)
{
    const QByteArray engineText = "[brdtessel]\r\nmountpoint=E:\r\n[b1]\r\nbucketid=1\r\n";
    writeBytes(engineFile, engineText);

    store.migrateBucketSettings({"brdtessel", "b1"});

    // The bucket "brdtessel" keeps its key, since its own file would share the engine file's name,
    // while b1 still migrates.
    EXPECT_EQ(readBytes(engineFile), "[brdtessel]\r\nmountpoint=E:\r\n[b1]\r\n");
    EXPECT_EQ(readBytes(folder + "b1.conf"), "[Settings]\r\nbucketid=1\r\n");
}

TEST_F(MigrationTest, FailedBucketWriteKeepsTheKeyAndTheFlagUnset)
{
    writeBytes(engineFile, "[b1]\r\nbucketid=1\r\n[b2]\r\nbucketid=2\r\nmountpoint=E:\r\n");
    // A folder at b2's own-file path makes b2's write fail after b1 has moved.
    ASSERT_TRUE(QDir().mkdir(folder + "b2.conf"));

    EXPECT_THROW(store.migrateBucketSettings({"b1", "b2"}), Error);

    EXPECT_EQ(readBytes(folder + "b1.conf"), "[Settings]\r\nbucketid=1\r\n");
    // b1's move stays done, and b2 keeps every key in the engine file.
    EXPECT_EQ(readBytes(engineFile), "[b1]\r\n[b2]\r\nbucketid=2\r\nmountpoint=E:\r\n");
    EXPECT_EQ(store.getAppValue("configMigrated2"), "");

    ASSERT_TRUE(QDir().rmdir(folder + "b2.conf"));
    store.migrateBucketSettings({"b1", "b2"});

    EXPECT_EQ(readBytes(folder + "b2.conf"), "[Settings]\r\nmountpoint=E:\r\nbucketid=2\r\n");
    // The rerun finds nothing left in b1 and finishes b2, in store order, and only then sets the
    // flag.
    EXPECT_EQ(readBytes(engineFile), "[b1]\r\n[b2]\r\n");
    EXPECT_EQ(store.getAppValue("configMigrated2"), "true");
}

} // namespace
} // namespace tessel
