/*
 * Drives the main window and the settings dialog that createForms builds together through the
 * add-bucket flow, using FakePlatform over a temporary folder and ScriptedBoxes to answer and
 * record the folder and message boxes. Each test queues its dialog steps with a zero-delay timer
 * before clicking the button that opens the dialog. The queued steps run inside the event loop the
 * open dialog spins, so that click returns only after the dialog has closed. Each test then checks
 * the window's list, its files and the boxes that were shown.
 */
#include "BucketFiles.h"
#include "FakePlatform.h"
#include "ProgramMain.h"
#include "ScriptedBoxes.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using tessel::test::FakePlatform;
using tessel::test::ScriptedBoxes;

namespace {

// From the empty-list page through the real settings dialog to a listed bucket.
TEST(AddBucketFromTheWindow, SavedBucketIsListedAndCanBeEdited)
{
    QTemporaryDir dir;
    FakePlatform platform(dir.path());
    // With drive letters off, the chosen folder becomes the mount point, so the listed mount point
    // is that folder followed by the bucket's name.
    platform.driveLetters = false;
    ScriptedBoxes boxes;
    tessel::Forms forms = tessel::createForms(
        [&] { return std::make_unique<TFrmMain>(platform, boxes); }, platform, boxes);
    TFrmMain& window = *forms.FrmMain;
    TfrmSettings& dialog = *forms.frmSettings;
    const QString mounts = dir.filePath(QStringLiteral("mnt"));
    // This answer is used by the folder box that btnSelectFolder opens further down.
    boxes.answerFolder(mounts);

    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_TRUE(dialog.isVisible());
        // keyClicks types the name key by key, so handlers tied to editing fire, which setText
        // would not trigger.
        QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("edBucketName")), QStringLiteral("Photos"));
        dialog.findChild<QLineEdit*>(QStringLiteral("edBucketID"))->setText(QStringLiteral("media01"));
        dialog.findChild<QLineEdit*>(QStringLiteral("edAccessKey"))->setText(QStringLiteral("AK"));
        dialog.findChild<QPushButton*>(QStringLiteral("btnSelectFolder"))->click();
        dialog.findChild<QPushButton*>(QStringLiteral("btnSave"))->click();
    });
    // The add button on the empty-list page opens the dialog, and the click returns only once the
    // queued steps have closed it.
    window.btnAddConfig->click();

    EXPECT_FALSE(dialog.isVisible());
    // The name was typed as "Photos" but is kept lowercased as "photos".
    EXPECT_EQ(window.Configs, QStringList{QStringLiteral("photos")});
    EXPECT_EQ(window.PageControl->currentWidget(), window.TabList);
    EXPECT_EQ(window.cell(1, 1), mounts + QStringLiteral("/photos"));
    EXPECT_EQ(window.getBucketValue(QStringLiteral("photos"), QStringLiteral("access_key_id"), true),
              QStringLiteral("AK"));

    // Reopening the saved bucket must load its stored values back into the dialog's fields.
    QTimer::singleShot(0, &dialog, [&] {
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("edBucketID"))->text(), QStringLiteral("media01"));
        EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("edFolder"))->text(), mounts);
        dialog.findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
    });
    window.editBucket(QStringLiteral("photos"));
    EXPECT_FALSE(dialog.isVisible());
    // Across both dialog runs, only the folder box appeared and no message box did.
    EXPECT_EQ(boxes.shown, (QStringList{QStringLiteral("folder: Select folder")}));
}

// A bucket the list hides keeps its section: a new bucket of its name is refused.
TEST(AddBucketFromTheWindow, NameOfAHiddenBucketIsAlreadyUsed)
{
    QTemporaryDir dir;
    FakePlatform platform(dir.path());
    ScriptedBoxes boxes;
    tessel::Forms forms = tessel::createForms(
        [&] { return std::make_unique<TFrmMain>(platform, boxes); }, platform, boxes);
    TFrmMain& window = *forms.FrmMain;
    TfrmSettings& dialog = *forms.frmSettings;
    // "Vault" is marked as a crypt target, which keeps it out of the list while its section stays
    // in the files.
    tessel::test::writeBucketFiles(window, {{QStringLiteral("photos"), "mountpoint=E:\r\n"},
                                            {QStringLiteral("Vault"), "cryptTarget=true\r\n"}});
    window.reloadConfiguration();
    ASSERT_EQ(window.Configs, QStringList{QStringLiteral("photos")});
    const QByteArray engineBefore = tessel::test::readBytes(window.ConfigFile);
    const QByteArray vaultBefore = tessel::test::readBytes(window.AppDataFolder + "Vault.conf");

    bool leftOpen = false;
    QTimer::singleShot(0, &dialog, [&] {
        // The typed name differs from the hidden "Vault" only in case and must still be refused.
        QTest::keyClicks(dialog.findChild<QLineEdit*>(QStringLiteral("edBucketName")), QStringLiteral("vault"));
        dialog.findChild<QLineEdit*>(QStringLiteral("edAccessKey"))->setText(QStringLiteral("AK"));
        dialog.findChild<QPushButton*>(QStringLiteral("btnSave"))->click();
        // Visibility is recorded before Cancel, because a refused Save has to leave the dialog
        // open.
        leftOpen = dialog.isVisible();
        dialog.findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
    });
    window.btnAdd->click();

    EXPECT_TRUE(leftOpen);
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral(
                               "message: This bucket name is already used, please select a different name")});
    // The refusal wrote nothing: the engine file and the hidden bucket's file stay unchanged byte
    // for byte.
    EXPECT_EQ(tessel::test::readBytes(window.ConfigFile), engineBefore);
    EXPECT_EQ(tessel::test::readBytes(window.AppDataFolder + "Vault.conf"), vaultBefore);
    EXPECT_EQ(window.Configs, QStringList{QStringLiteral("photos")});
}

} // namespace
