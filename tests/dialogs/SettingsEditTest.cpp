#include "DialogFixture.h"

#include <QApplication>

#include <optional>

namespace tessel::test {
namespace {

class EditBucket : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        storeBucket("photos",
                    {{"type", "s3"}, {"provider", "Other"}, {"access_key_id", "AK"},
                     {"secret_access_key", "SK"}, {"endpoint", "https://old.example"},
                     {"acl", "private"}},
                    {{"autoActivate", "true"}, {"useCache", "true"}, {"mountNetwork", "false"},
                     {"mountpoint", "F:"}, {"bucketid", "B-17"},
                     {"useDefaultCacheLocation", "true"}, {"cacheLocation", "default"}});
    }
};

TEST_F(EditBucket, ShowsTheStoredValues)
{
    driveEdit("photos", [&] {
        auto* name = control<QLineEdit>("edBucketName");
        EXPECT_EQ(name->text(), QStringLiteral("photos"));
        EXPECT_TRUE(name->isReadOnly());
        EXPECT_EQ(dialog->focusWidget(), name);
        EXPECT_EQ(control<QLineEdit>("edBucketID")->text(), QStringLiteral("B-17"));
        EXPECT_EQ(control<QLineEdit>("edAccessKey")->text(), QStringLiteral("AK"));
        EXPECT_EQ(control<QLineEdit>("edSecretKey")->text(), QStringLiteral("hidden"));
        EXPECT_TRUE(control<QCheckBox>("chkAutoActivate")->isChecked());
        EXPECT_FALSE(control<QCheckBox>("chkCache")->isChecked());
    });

    // "autoActivate" and "mountNetwork" count only when exactly "true".
    store.setBucketValue("photos", "autoActivate", "TRUE", false);
    store.setBucketValue("photos", "mountNetwork", "True", false);
    control<QCheckBox>("chkNetwork")->setChecked(true);
    driveEdit("photos", [&] {
        EXPECT_FALSE(control<QCheckBox>("chkAutoActivate")->isChecked());
        EXPECT_FALSE(control<QCheckBox>("chkNetwork")->isChecked());
    });
}

TEST_F(EditBucket, KeyFieldsReplaceTheStoredKeysOnlyWhenChanged)
{
    struct Case {
        std::optional<QString> accessKey;   // nothing: left as shown
        QString secretKey;
        QString storedAccess;
        QString storedSecret;
    };
    const QList<Case> cases = {
        {std::nullopt, "hidden", "AK", "SK"},
        {"", "", "AK", "SK"},
        {" \t", " hidden\t", "AK", "SK"},
        {"hidden", "Hidden", "AK", "Hidden"},
        {"AK2 ", "new secret ", "AK2 ", "new secret "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secretKey.toStdString());
        store.setBucketValue("photos", "access_key_id", "AK", true);
        store.setBucketValue("photos", "secret_access_key", "SK", true);
        driveEdit("photos", [&] {
            if (c.accessKey)
                control<QLineEdit>("edAccessKey")->setText(*c.accessKey);
            control<QLineEdit>("edSecretKey")->setText(c.secretKey);
            clickSave();
        });
        EXPECT_EQ(sectionLines(engineFile, "photos"),
                  (QStringList{"type=s3", "provider=Other", "access_key_id=" + c.storedAccess,
                               "secret_access_key=" + c.storedSecret,
                               "endpoint=https://old.example", "acl=private"}));
    }
    EXPECT_EQ(host.reloads, cases.size());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(EditBucket, MountPointIsShownAndSavedBack)
{
    struct Case {
        QString stored;
        bool ignoreCase;
        QString inUse;          // letters whose drives are in use
        QString network;        // stored "mountNetwork"
        bool onFolderPage;
        QStringList drives;     // the drive list, for the drive page
        QString shown;          // the selected drive or the folder field
        bool networkChecked;
        bool networkEnabled;
    };
    QStringList allFree;
    for (char16_t letter = u'E'; letter <= u'Z'; ++letter)
        allFree << QChar(letter) + QStringLiteral(":");
    QStringList withoutEAndG = allFree;
    withoutEAndG.removeAll(QStringLiteral("E:"));
    withoutEAndG.removeAll(QStringLiteral("G:"));
    const QList<Case> cases = {
        {"c:\\", true, "", "true", true, {}, "C:\\", false, false},
        {"F:", true, "", "true", false, allFree, "F:", true, true},
        {"d:\\Buckets\\x", true, "", "false", true, {}, "D:\\BUCKETS\\X", false, false},
        {"G:", true, "EG", "false", false, withoutEAndG + QStringList{"G:"}, "G:", false, true},
        {"/home/u/mnt", false, "", "true", true, {}, "/home/u/mnt", false, false},
        {"e:", true, "", "false", false, allFree, "E:", false, true},
        {"", true, "E", "true", false, allFree.mid(1), "F:", true, true},
        {"", true, "EFGHIJKLMNOPQRSTUVWXYZ", "false", false, {}, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString() + (c.ignoreCase ? " ignoring case" : ""));
        platform.ignoreCase = c.ignoreCase;
        platform.drives.clear();
        for (QChar letter : c.inUse)
            platform.drives[letter] = DriveType::Fixed;
        store.setBucketValue("photos", "mountpoint", c.stored, false);
        store.setBucketValue("photos", "mountNetwork", c.network, false);

        driveEdit("photos", [&] {
            auto* pages = control<QTabWidget>("NB1");
            auto* drives = control<QComboBox>("cmbDriveLetter");
            auto* network = control<QCheckBox>("chkNetwork");
            if (c.onFolderPage) {
                EXPECT_EQ(pages->currentWidget(), control<QWidget>("pgFolder"));
                EXPECT_EQ(control<QLineEdit>("edFolder")->text(), c.shown);
            } else {
                EXPECT_EQ(pages->currentWidget(), control<QWidget>("pgDrive"));
                QStringList items;
                for (int i = 0; i < drives->count(); ++i)
                    items << drives->itemText(i);
                EXPECT_EQ(items, c.drives);
                EXPECT_EQ(drives->currentText(), c.shown);
            }
            EXPECT_EQ(network->isChecked(), c.networkChecked);
            EXPECT_EQ(network->isEnabled(), c.networkEnabled);
            clickSave();
        });
        EXPECT_EQ(ownValue("photos", "mountpoint"), c.shown);
        EXPECT_EQ(ownValue("photos", "mountNetwork"),
                  c.networkChecked ? QStringLiteral("true") : QStringLiteral("false"));
    }
}

TEST_F(EditBucket, MissingFullCacheShowsTheInformationBeforeTheDialog)
{
    struct Case {
        std::optional<QString> useCache;    // nothing: the key is missing
        bool minimalCache;
        QList<bool> cacheShown;             // all showings so far
    };
    const QList<Case> cases = {
        {std::nullopt, true, {false}},
        {"false", true, {false}},          // already checked: no second showing
        {"TRUE", false, {false}},
        {"no", true, {false, false}},
    };
    int bucket = 0;
    for (const Case& c : cases) {
        const QString name = QStringLiteral("b%1").arg(++bucket);
        SCOPED_TRACE(name.toStdString());
        storeBucket(name, {}, {{"mountpoint", "E:"}});
        if (c.useCache)
            store.setBucketValue(name, "useCache", *c.useCache, false);
        driveEdit(name, [&] {
            EXPECT_EQ(control<QCheckBox>("chkCache")->isChecked(), c.minimalCache);
        });
        EXPECT_EQ(cacheShownOverDialog, c.cacheShown);
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(EditBucket, OwnCacheFolderIsShownOnlyWhenTheDefaultIsOff)
{
    struct Case {
        QString useDefault;
        bool ownFolder;
        QString folderText;
    };
    const QList<Case> cases = {
        {"FALSE", true, "/var/cache/photos"},
        {"", false, "default"},
        {"false", true, "/var/cache/photos"},
        {"no", false, "default"},
    };
    store.setBucketValue("photos", "cacheLocation", "/var/cache/photos", false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.useDefault.toStdString());
        store.setBucketValue("photos", "useDefaultCacheLocation", c.useDefault, false);
        driveEdit("photos", [&] {
            auto* folder = control<QLineEdit>("edCacheFolder");
            EXPECT_EQ(control<QCheckBox>("checkUseDefaultCacheLocation")->isChecked(), !c.ownFolder);
            EXPECT_EQ(folder->isVisibleTo(dialog.get()), c.ownFolder);
            EXPECT_EQ(control<QPushButton>("btnSelectCacheFolder")->isVisibleTo(dialog.get()),
                      c.ownFolder);
            EXPECT_EQ(folder->text(), c.folderText);
            clickSave();
        });
        EXPECT_EQ(ownValue("photos", "useDefaultCacheLocation"),
                  c.ownFolder ? QStringLiteral("false") : QStringLiteral("true"));
        EXPECT_EQ(ownValue("photos", "cacheLocation"), c.folderText);
        store.setBucketValue("photos", "cacheLocation", "/var/cache/photos", false);
    }
}

} // namespace
} // namespace tessel::test
