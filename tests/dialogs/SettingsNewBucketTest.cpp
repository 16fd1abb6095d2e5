#include "DialogFixture.h"

#include "Deployment.h"

#include <QDir>
#include <QHelpEvent>
#include <QTabBar>
#include <QToolTip>
#include <QTest>

#include <unistd.h>

namespace tessel::test {
namespace {

using NewBucket = DialogFixture;

TEST_F(NewBucket, WritesEngineSectionAndOwnFileInOrder)
{
    struct Case {
        const char* name;
        QString accessKey;
        QString secretKey;
        QStringList keyLines;   // what the engine section holds besides the fixed keys
    };
    const QList<Case> cases = {
        {"both", "AKEY", "SKEY", {"access_key_id=AKEY", "secret_access_key=SKEY"}},
        {"untrimmed", " AK ", "sk\t", {"access_key_id= AK ", "secret_access_key=sk\t"}},
        {"none", "", "", {}},
        {"blank", " \t", "  ", {}},
        {"secretonly", "", "S", {"secret_access_key=S"}},
    };
    const QString endpoint = deployment::s3Endpoint();
    ASSERT_FALSE(endpoint.isEmpty());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int reloadsBefore = host.reloads;
        const bool leftOpen = driveAdd([&] {
            control<QLineEdit>("edBucketName")->setText(QLatin1String(c.name));
            control<QLineEdit>("edBucketID")->setText("id-" + QLatin1String(c.name));
            control<QLineEdit>("edAccessKey")->setText(c.accessKey);
            control<QLineEdit>("edSecretKey")->setText(c.secretKey);
            clickSave();
        });
        EXPECT_FALSE(leftOpen);
        EXPECT_FALSE(progress->isVisible());
        EXPECT_EQ(host.reloads, reloadsBefore + 1);

        const QStringList engine = QStringList{"type=s3", "provider=Other"} + c.keyLines
            + QStringList{"endpoint=" + endpoint, "acl=bucket-owner-full-control"};
        EXPECT_EQ(sectionLines(engineFile, QLatin1String(c.name)), engine);
        EXPECT_EQ(fileLines(store.bucketFile(QLatin1String(c.name))),
                  (QStringList{"[Settings]", "useCache=true", "autoActivate=false",
                               "mountNetwork=false", "mountpoint=E:",
                               "bucketid=id-" + QLatin1String(c.name),
                               "useDefaultCacheLocation=true", "cacheLocation=default"}));
    }
    EXPECT_EQ(store.bucketSections(),
              (QStringList{"both", "untrimmed", "none", "blank", "secretonly"}));
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(u'|').toStdString();
}

TEST_F(NewBucket, SavesWhatTheControlsShow)
{
    platform.drives[u'E'] = DriveType::Fixed;
    platform.drives[u'F'] = DriveType::Unknown;
    boxes.answerFolder(QStringLiteral("/var/cache/tessel"));

    driveAdd([&] {
        QTest::keyClicks(control<QLineEdit>("edBucketName"), QStringLiteral("media"));
        control<QCheckBox>("chkAutoActivate")->click();
        control<QCheckBox>("chkNetwork")->click();
        control<QCheckBox>("chkCache")->click();
        control<QCheckBox>("checkUseDefaultCacheLocation")->click();
        control<QPushButton>("btnSelectCacheFolder")->click();
        EXPECT_TRUE(control<QTabWidget>("NB1")->isTabEnabled(0));
        EXPECT_TRUE(control<QTabWidget>("NB1")->tabToolTip(0).isEmpty());
        clickSave();
    });

    // The cache field holds no folder yet, only the word the picker passes over.
    EXPECT_EQ(boxes.folderStarts, QStringList{"default"});
    EXPECT_EQ(fileLines(store.bucketFile("media")),
              (QStringList{"[Settings]", "useCache=false", "autoActivate=true",
                           "mountNetwork=true", "mountpoint=F:", "bucketid=",
                           "useDefaultCacheLocation=false", "cacheLocation=/var/cache/tessel"}));
    EXPECT_EQ(cacheShownOverDialog, QList<bool>{true});
}

TEST_F(NewBucket, NameFieldLowerCasesTypedLettersAndSaveCleansTheName)
{
    QLineEdit* name = nullptr;
    driveAdd([&] {
        name = control<QLineEdit>("edBucketName");
        QTest::keyClicks(name, QStringLiteral("abc"));
        name->setCursorPosition(1);
        QTest::keyClicks(name, QStringLiteral("X"));
        EXPECT_EQ(name->text(), QStringLiteral("axbc"));
        EXPECT_EQ(name->cursorPosition(), 2);

        name->clear();
        QTest::keyClicks(name, QStringLiteral("My-Bucket.Photos"));
        EXPECT_EQ(name->text(), QStringLiteral("my-bucket.ph"));
        name->clear();
        QTest::keyClicks(name, QStringLiteral("My-Bucket"));
        clickSave();
    });
    EXPECT_EQ(name->text(), QStringLiteral("my_bucket"));

    driveAdd([&] {
        name->setText(QStringLiteral("a.b cÄ"));
        clickSave();
    });
    EXPECT_EQ(name->text(), QStringLiteral("a_b_c_"));
    EXPECT_EQ(store.bucketSections(), (QStringList{"my_bucket", "a_b_c_"}));
    EXPECT_TRUE(QFile::exists(store.bucketFile("my_bucket")));
    EXPECT_TRUE(QFile::exists(store.bucketFile("a_b_c_")));
}

TEST_F(NewBucket, RefusedNamesWriteNothingAndLeaveTheDialogOpen)
{
    struct Case {
        QString typed;          // typed into the field
        QString set;            // or set by code
        QString message;
        QString shownName;      // the name field afterwards
        int progressShows;
    };
    const QString used = "message: This bucket name is already used, please select a different name";
    const QList<Case> cases = {
        {"SETTINGS", {}, "message: Settings is not a valid bucket name", "settings", 0},
        {{}, "SeTTings", "message: Settings is not a valid bucket name", "SeTTings", 0},
        {"photos", {}, used, "photos", 1},
        {"pho-tos", {}, used, "pho_tos", 1},
        {"brdTessel", {}, "message: brdtessel is a reserved name, please select a different name",
         "brdtessel", 1},
    };
    storeBucket("photos", {{"type", "s3"}}, {{"mountpoint", "E:"}});
    // The list spells its names in its own way.
    host.Configs = QStringList{"Photos", "PHO_TOS"};
    const QByteArray engineBefore = readBytes(engineFile);
    const QStringList entriesBefore = entries(folder);

    for (const Case& c : cases) {
        SCOPED_TRACE((c.typed + c.set).toStdString());
        boxes.shown.clear();
        progressShows->count = 0;
        QString shownName;
        const bool leftOpen = driveAdd([&] {
            auto* name = control<QLineEdit>("edBucketName");
            if (c.set.isEmpty())
                QTest::keyClicks(name, c.typed);
            else
                name->setText(c.set);
            clickSave();
            shownName = name->text();
            EXPECT_FALSE(progress->isVisible());
        });
        EXPECT_TRUE(leftOpen);
        EXPECT_EQ(boxes.shown, QStringList{c.message});
        EXPECT_EQ(shownName, c.shownName);
        EXPECT_EQ(progressShows->count, c.progressShows);
        EXPECT_EQ(readBytes(engineFile), engineBefore);
        EXPECT_EQ(entries(folder), entriesBefore);
    }
    EXPECT_EQ(host.reloads, 0);
}

TEST_F(NewBucket, UnsafeBucketIdIsRefusedForNewAndEditedBuckets)
{
    const QString message = "message: The bucket ID may not contain blanks, quotes or control "
                            "characters, and may not begin with \"-\".";
    storeBucket("photos", {{"type", "s3"}}, {{"mountpoint", "E:"}, {"bucketid", "media01"}});
    const QByteArray engineBefore = readBytes(engineFile);
    const QByteArray ownBefore = readBytes(store.bucketFile("photos"));
    const QStringList entriesBefore = entries(folder);

    for (const QString& id : {QStringLiteral("my bucket"), QStringLiteral("media01 "), QStringLiteral("a\"b"),
                             QStringLiteral("it's"), QStringLiteral("tab\tid"), QStringLiteral("-rf")}) {
        SCOPED_TRACE(id.toStdString());
        for (const bool add : {true, false}) {
            boxes.shown.clear();
            progressShows->count = 0;
            const auto refuse = [&] {
                if (add)
                    control<QLineEdit>("edBucketName")->setText(QStringLiteral("fresh"));
                control<QLineEdit>("edBucketID")->setText(id);
                clickSave();
            };
            EXPECT_TRUE(add ? driveAdd(refuse) : driveEdit("photos", refuse)) << "add " << add;
            EXPECT_EQ(boxes.shown, QStringList{message});
            EXPECT_EQ(progressShows->count, 0);
            EXPECT_EQ(readBytes(engineFile), engineBefore);
            EXPECT_EQ(readBytes(store.bucketFile("photos")), ownBefore);
            EXPECT_EQ(entries(folder), entriesBefore);
        }
    }
    EXPECT_EQ(host.reloads, 0);

    // Upper case, dashes and dots inside an ID are as the service allows them.
    driveEdit("photos", [&] {
        control<QLineEdit>("edBucketID")->setText(QStringLiteral("Media-01.b"));
        clickSave();
    });
    EXPECT_EQ(ownValue("photos", "bucketid"), QStringLiteral("Media-01.b"));
    EXPECT_EQ(boxes.shown, QStringList{message}) << "no new message";
}

TEST_F(NewBucket, NameOfAnUnlistedEngineSectionIsAlreadyUsed)
{
    storeBucket("photos", {{"type", "s3"}}, {{"mountpoint", "E:"}});
    // A hidden bucket with keys of its own, and a section without its own file.
    writeBytes(engineFile, readBytes(engineFile)
                               + "[Vault]\r\ntype=crypt\r\nremote=photos:\r\npassword=p[w]\r\n"
                                 "[orphan]\r\ntype=s3\r\naccess_key_id=OLD\r\n");
    writeBytes(store.bucketFile("Vault"), "[Settings]\r\ncryptTarget=true\r\nmountpoint=F:\r\n");
    const QByteArray engineBefore = readBytes(engineFile);
    const QByteArray vaultBefore = readBytes(store.bucketFile("Vault"));
    const QStringList entriesBefore = entries(folder);

    for (const QString typed : {"vault", "VAULT", "orphan", "Orphan"}) {
        SCOPED_TRACE(typed.toStdString());
        boxes.shown.clear();
        const bool leftOpen = driveAdd([&] {
            QTest::keyClicks(control<QLineEdit>("edBucketName"), typed);
            control<QLineEdit>("edAccessKey")->setText(QStringLiteral("NEW"));
            clickSave();
            EXPECT_FALSE(progress->isVisible());
        });
        EXPECT_TRUE(leftOpen);
        EXPECT_EQ(boxes.shown, QStringList{"message: This bucket name is already used, please "
                                           "select a different name"});
        EXPECT_EQ(readBytes(engineFile), engineBefore);
        EXPECT_EQ(readBytes(store.bucketFile("Vault")), vaultBefore);
        EXPECT_EQ(entries(folder), entriesBefore);
    }
    EXPECT_EQ(host.reloads, 0);
}

TEST_F(NewBucket, FailedWriteTakesBackWhatTheSaveWrote)
{
    storeBucket("photos", {{"type", "s3"}}, {{"mountpoint", "E:"}});
    const QByteArray engineBefore = readBytes(engineFile);
    const QStringList entriesBefore = entries(folder);

    // Engine keys before and after the first own-file key, and own-file keys.
    for (const QString key : {"type", "secret_access_key", "useCache", "endpoint", "acl",
                              "autoActivate", "cacheLocation"}) {
        SCOPED_TRACE(key.toStdString());
        boxes.shown.clear();
        host.refusedKey = key;
        const bool leftOpen = driveAdd([&] {
            control<QLineEdit>("edBucketName")->setText(QStringLiteral("fresh"));
            control<QLineEdit>("edAccessKey")->setText(QStringLiteral("AK"));
            control<QLineEdit>("edSecretKey")->setText(QStringLiteral("SK"));
            clickSave();
            EXPECT_FALSE(progress->isVisible());
        });
        EXPECT_TRUE(leftOpen);
        EXPECT_EQ(boxes.shown, QStringList{"error: Unable to write to the file of " + key + "."});
        EXPECT_EQ(readBytes(engineFile), engineBefore);
        EXPECT_EQ(entries(folder), entriesBefore);
    }
    EXPECT_EQ(host.reloads, 0);

    // Once the disk takes it again, the same name saves.
    host.refusedKey.clear();
    boxes.shown.clear();
    EXPECT_FALSE(driveAdd([&] {
        control<QLineEdit>("edBucketName")->setText(QStringLiteral("fresh"));
        clickSave();
    }));
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(u'|').toStdString();
    EXPECT_EQ(store.bucketSections(), (QStringList{"photos", "fresh"}));
}

TEST_F(NewBucket, FailedWriteShowsTheErrorAndKeepsTheDialogOpen)
{
    // A folder in place of the bucket's own file refuses every write.
    ASSERT_TRUE(QDir().mkpath(store.bucketFile("broken")));
    bool leftOpen = driveAdd([&] {
        control<QLineEdit>("edBucketName")->setText(QStringLiteral("broken"));
        control<QLineEdit>("edAccessKey")->setText(QStringLiteral("AK"));
        clickSave();
        EXPECT_FALSE(progress->isVisible());
    });
    EXPECT_TRUE(leftOpen);
    EXPECT_EQ(boxes.shown,
              QStringList{"error: Unable to write to " + store.bucketFile("broken") + "."});
    EXPECT_EQ(host.reloads, 0);
    // The engine keys written before the failed write are taken back; what
    // stood in the own file's place before the Save stays.
    EXPECT_FALSE(QFile::exists(engineFile));
    EXPECT_TRUE(QFileInfo(store.bucketFile("broken")).isDir());

    boxes.shown.clear();
    host.reloadError = QStringLiteral("The bucket list is unreadable");
    leftOpen = driveAdd([&] {
        control<QLineEdit>("edBucketName")->setText(QStringLiteral("fine"));
        clickSave();
        EXPECT_FALSE(progress->isVisible());
    });
    EXPECT_TRUE(leftOpen);
    EXPECT_EQ(boxes.shown, QStringList{"error: The bucket list is unreadable."});
    EXPECT_EQ(host.reloads, 1);
    EXPECT_EQ(ownValue("fine", "cacheLocation"), QStringLiteral("default"));
}

TEST_F(NewBucket, EngineFileThatRefusesWritesEndsSaveWithTheErrorAndWritesNothing)
{
    // A read-only file where permissions bind; a folder in its place always.
    QStringList ways{"folder"};
    if (geteuid() != 0)
        ways << "read-only";
    for (const QString& way : ways) {
        SCOPED_TRACE(way.toStdString());
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        host.Configs.clear();
        storeBucket("photos", {{"type", "s3"}, {"access_key_id", "AK"}},
                    {{"useCache", "true"}, {"mountpoint", "F:"}});
        const QByteArray ownBefore = readBytes(store.bucketFile("photos"));
        if (way == u"folder") {
            QFile::remove(engineFile);
            QDir().mkdir(engineFile);
        } else {
            QFile::setPermissions(engineFile, QFileDevice::ReadOwner);
        }
        const QByteArray engineBefore = readBytes(engineFile);
        const QStringList entriesBefore = entries(folder);
        const QString error = "error: Unable to write to " + engineFile + ".";

        boxes.shown.clear();
        EXPECT_TRUE(driveAdd([&] {
            control<QLineEdit>("edBucketName")->setText(QStringLiteral("fresh"));
            clickSave();
        }));
        EXPECT_TRUE(driveEdit("photos", [&] {
            control<QLineEdit>("edAccessKey")->setText(QStringLiteral("AK2"));
            control<QCheckBox>("chkAutoActivate")->click();
            clickSave();
        }));

        EXPECT_EQ(boxes.shown, (QStringList{error, error}));
        EXPECT_EQ(readBytes(engineFile), engineBefore);
        EXPECT_EQ(readBytes(store.bucketFile("photos")), ownBefore);
        EXPECT_EQ(entries(folder), entriesBefore);
        EXPECT_EQ(host.reloads, 0);
        QFile::setPermissions(engineFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

// A system without drive letters.
class NoDriveLetters : public DialogFixture {
protected:
    void SetUp() override
    {
        for (char16_t letter = u'A'; letter <= u'Z'; ++letter)
            platform.drives[QChar(letter)] = DriveType::NoDriveLetters;
        makeWindows();
    }
};

TEST_F(NoDriveLetters, AddOpensOnTheFolderPageAndSavesThePickedFolder)
{
    boxes.answerFolder(QStringLiteral("/home/u/Buckets"));
    boxes.answerFolder(std::nullopt);

    driveAdd([&] {
        EXPECT_EQ(control<QTabWidget>("NB1")->currentWidget(), control<QWidget>("pgFolder"));
        EXPECT_EQ(control<QComboBox>("cmbDriveLetter")->count(), 0);
        control<QLineEdit>("edBucketName")->setText(QStringLiteral("docs"));
        control<QPushButton>("btnSelectFolder")->click();
        control<QPushButton>("btnSelectFolder")->click();
        EXPECT_EQ(control<QLineEdit>("edFolder")->text(), QStringLiteral("/home/u/Buckets"));
        clickSave();
    });

    EXPECT_EQ(boxes.shown, (QStringList{"folder: Select folder", "folder: Select folder"}));
    // The picker is given the field's folder: none the first time, which
    // opens it in the home folder, then the folder picked before.
    EXPECT_EQ(boxes.folderStarts, (QStringList{"", "/home/u/Buckets"}));
    EXPECT_EQ(ownValue("docs", "mountpoint"), QStringLiteral("/home/u/Buckets"));
}

TEST_F(NoDriveLetters, DriveTabCannotBeChosenAndSaveTakesTheFolder)
{
    boxes.answerFolder(QStringLiteral("/srv/mnt"));
    driveAdd([&] {
        auto* pages = control<QTabWidget>("NB1");
        const int drive = pages->indexOf(control<QWidget>("pgDrive"));
        EXPECT_FALSE(pages->isTabEnabled(drive));
        EXPECT_EQ(pages->tabToolTip(drive),
                  QStringLiteral("This system has no drive letters: buckets are mounted to folders"));

        QTabBar* bar = pages->tabBar();
        const QPoint onDriveTab = bar->tabRect(drive).center();
        QHelpEvent hover(QEvent::ToolTip, onDriveTab, bar->mapToGlobal(onDriveTab));
        QApplication::sendEvent(bar, &hover);
        EXPECT_EQ(QToolTip::text(), pages->tabToolTip(drive));
        QTest::mouseClick(bar, Qt::LeftButton, {}, onDriveTab);
        QTest::keyClick(bar, Qt::Key_Left);
        QTest::keyClick(pages, Qt::Key_Backtab, Qt::ControlModifier);
        EXPECT_EQ(pages->currentWidget(), control<QWidget>("pgFolder"));

        control<QLineEdit>("edBucketName")->setText(QStringLiteral("docs"));
        control<QPushButton>("btnSelectFolder")->click();
        // Even a page set by code does not make Save take the empty drive list.
        pages->setCurrentIndex(drive);
        clickSave();
    });
    EXPECT_EQ(ownValue("docs", "mountpoint"), QStringLiteral("/srv/mnt"));
}

TEST_F(NoDriveLetters, EditOpensOnTheFolderPageWithTheStoredValue)
{
    storeBucket("docs", {}, {{"useCache", "true"}});
    for (const QString stored : {"/home/u/Mnt", "x:", ""}) {
        SCOPED_TRACE(stored.toStdString());
        store.setBucketValue("docs", "mountpoint", stored, false);
        driveEdit("docs", [&] {
            EXPECT_EQ(control<QTabWidget>("NB1")->currentWidget(), control<QWidget>("pgFolder"));
            EXPECT_EQ(control<QLineEdit>("edFolder")->text(), stored);
            clickSave();
        });
        EXPECT_EQ(ownValue("docs", "mountpoint"), stored);
    }

    // A use that ended on the drive page does not carry over to Add.
    driveEdit("docs", [&] { control<QTabWidget>("NB1")->setCurrentIndex(0); });
    driveAdd([&] {
        EXPECT_EQ(control<QTabWidget>("NB1")->currentWidget(), control<QWidget>("pgFolder"));
    });
}

} // namespace
} // namespace tessel::test
