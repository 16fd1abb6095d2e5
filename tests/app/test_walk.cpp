#include "LiveWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

using namespace tessel::test;

namespace {

// The main road through the real windows, on a system without drive letters.
class WalkTest : public LiveWindow {
protected:
    void SetUp() override
    {
        platform.driveLetters = false;
        LiveWindow::SetUp();
    }
};

TEST_F(WalkTest, FromAnEmptyDataFolderThroughABucketsLifeBackToAnEmptyList)
{
    window->show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(window->PageControl->currentWidget(), window->TabEmptyList);

    // Add a bucket mounted in a folder.
    const QString mounts = dir.filePath(QStringLiteral("mnt"));
    TfrmSettings* dialog = forms.frmSettings.get();
    boxes.answerFolder(mounts);
    QTimer::singleShot(0, dialog, [&] {
        ASSERT_TRUE(dialog->isVisible());
        QTest::keyClicks(dialog->edBucketName, QStringLiteral("photos"));
        QTest::keyClicks(dialog->edBucketID, QStringLiteral("media01"));
        QTest::keyClicks(dialog->edAccessKey, QStringLiteral("AK"));
        QTest::keyClicks(dialog->edSecretKey, QStringLiteral("SK"));
        QTest::mouseClick(dialog->btnSelectFolder, Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnSave")), Qt::LeftButton);
    });
    QTest::mouseClick(window->btnAddConfig, Qt::LeftButton);
    ASSERT_EQ(window->PageControl->currentWidget(), window->TabList);
    ASSERT_EQ(window->cell(0, 1), QStringLiteral("photos"));
    EXPECT_EQ(window->cell(1, 1), mounts + QStringLiteral("/photos"));

    // Connect it.
    const QRect firstRow = window->RVMain->visualRect(window->RVMain->model()->index(0, 0));
    QTest::mouseClick(window->RVMain->viewport(), Qt::LeftButton, {}, firstRow.center());
    ASSERT_EQ(window->selectedRow(), 1);
    ASSERT_TRUE(window->btnActivate->isEnabled());
    QTest::mouseClick(window->btnActivate, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return window->cell(3, 1) == QStringLiteral("Connected"); }));
    EXPECT_TRUE(QDir(mounts + QStringLiteral("/photos")).exists());
    EXPECT_TRUE(window->btnDeactivate->isEnabled());

    // Remove the empty folders below one of its folders.
    window->PopupRVMainPopup();
    ASSERT_TRUE(window->Clean1->isEnabled());
    boxes.answerFolder(mounts + QStringLiteral("/photos/2020"));
    window->Clean1->trigger();
    const QString rmdirs = engineDir.filePath(QStringLiteral("photos.rmdirs"));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(rmdirs); }));
    EXPECT_EQ(readBytes(rmdirs), "rmdirs\nphotos:media01/2020\n--config\n" + window->ConfigFile.toUtf8() + "\n");

    // Hide to the tray and come back; the engine runs on.
    window->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
    window->ShowbrindleTessel1->trigger();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->cell(3, 1), QStringLiteral("Connected"));

    // Disconnect it.
    QTest::mouseClick(window->btnDeactivate, Qt::LeftButton);
    EXPECT_EQ(window->cell(3, 1), QStringLiteral("Not connected"));
    EXPECT_TRUE(window->btnActivate->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !window->isBucketConnected(QStringLiteral("photos")); }));

    // Rename it.
    window->PopupRVMainPopup();
    ASSERT_TRUE(window->Rename1->isEnabled());
    boxes.answerInput(QStringLiteral("pictures"));
    window->Rename1->trigger();
    EXPECT_EQ(window->cell(0, 1), QStringLiteral("pictures"));
    EXPECT_EQ(window->getBucketValue(QStringLiteral("pictures"), QStringLiteral("bucketid"), false),
              QStringLiteral("media01"));
    EXPECT_EQ(window->getBucketValue(QStringLiteral("pictures"), QStringLiteral("access_key_id"), true),
              QStringLiteral("AK"));

    // Delete it.
    window->PopupRVMainPopup();
    ASSERT_TRUE(window->Delete1->isEnabled());
    boxes.answerConfirm(true);
    window->Delete1->trigger();
    EXPECT_EQ(window->RVMain->rowCount(), 0);
    EXPECT_TRUE(window->Configs.isEmpty());
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("pictures.conf"))));
    EXPECT_FALSE(readBytes(window->ConfigFile).contains("["));

    EXPECT_EQ(boxes.shown, (QStringList{QStringLiteral("folder: Select folder"),
                                        QStringLiteral("folder: Select base directory"),
                                        QStringLiteral("input: New name / New name"),
                                        QStringLiteral("confirm: Are you really sure you want to delete pictures?")}));
}

} // namespace
