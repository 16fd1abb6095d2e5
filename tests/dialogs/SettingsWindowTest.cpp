#include "DialogFixture.h"

#include <QLabel>
#include <QTest>

namespace tessel::test {
namespace {

using SettingsWindow = DialogFixture;

TEST_F(SettingsWindow, EndsOnlyThroughCancelAndCancelWritesNothing)
{
    storeBucket("photos", {{"type", "s3"}, {"access_key_id", "AK"}},
                {{"useCache", "true"}, {"mountpoint", "F:"}, {"bucketid", "B-1"}});
    const QByteArray engineBefore = readBytes(engineFile);
    const QByteArray ownBefore = readBytes(store.bucketFile("photos"));
    const QStringList entriesBefore = entries(folder);
    boxes.answerFolder(QStringLiteral("/elsewhere"));

    const auto changeEverythingAndCancel = [&] {
        control<QLineEdit>("edAccessKey")->setText(QStringLiteral("AK2"));
        control<QLineEdit>("edSecretKey")->setText(QStringLiteral("S2"));
        control<QLineEdit>("edBucketID")->setText(QStringLiteral("B-2"));
        control<QCheckBox>("chkAutoActivate")->click();
        control<QCheckBox>("chkCache")->click();
        control<QTabWidget>("NB1")->setCurrentIndex(1);

        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        QTest::keyClick(control<QLineEdit>("edBucketID"), Qt::Key_Return);
        dialog->close();
        EXPECT_TRUE(dialog->isVisible());

        control<QPushButton>("btnCancel")->click();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
    };
    driveEdit("photos", [&] {
        control<QPushButton>("btnSelectFolder")->click();
        changeEverythingAndCancel();
    });
    driveAdd([&] {
        QTest::keyClicks(control<QLineEdit>("edBucketName"), QStringLiteral("fresh"));
        changeEverythingAndCancel();
    });

    EXPECT_EQ(readBytes(engineFile), engineBefore);
    EXPECT_EQ(readBytes(store.bucketFile("photos")), ownBefore);
    EXPECT_EQ(entries(folder), entriesBefore);
    EXPECT_EQ(host.reloads, 0);
    EXPECT_EQ(progressShows->count, 0);
}

TEST_F(SettingsWindow, CheckingMinimalCacheByHandShowsTheInformationEveryTime)
{
    driveAdd([&] {
        auto* cache = control<QCheckBox>("chkCache");
        cache->click();
        EXPECT_TRUE(cache->isChecked());
        EXPECT_EQ(cacheShownOverDialog, QList<bool>{true});
        cache->click();
        EXPECT_FALSE(cache->isChecked());
        EXPECT_EQ(cacheShownOverDialog, QList<bool>{true});
        QTest::keyClick(cache, Qt::Key_Space);
        EXPECT_TRUE(cache->isChecked());
        EXPECT_EQ(cacheShownOverDialog, (QList<bool>{true, true}));
    });
}

TEST_F(SettingsWindow, TabGoesThroughTheControlsInOrder)
{
    const QStringList expected = {
        "edBucketName", "edBucketID", "edAccessKey", "edSecretKey", "chkAutoActivate",
        "chkNetwork", "checkUseDefaultCacheLocation", "edCacheFolder", "btnSelectCacheFolder",
        "chkCache", "NB1", "cmbDriveLetter", "edFolder", "btnSelectFolder", "btnCancel",
        "btnSave"};
    QStringList order;
    QWidget* first = control<QWidget>("edBucketName");
    QWidget* widget = first;
    do {
        if (expected.contains(widget->objectName()))
            order << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != first);
    EXPECT_EQ(order, expected);
}

TEST_F(SettingsWindow, ProgressWindowShowsTheLogoWithinItsArea)
{
    auto* image = progress->findChild<QLabel*>(QStringLiteral("Image1"));
    ASSERT_NE(image, nullptr);
    const QPixmap logo = image->pixmap();
    ASSERT_FALSE(logo.isNull());
    EXPECT_LE(logo.width(), 315);
    EXPECT_LE(logo.height(), 117);
    EXPECT_TRUE(QRect(0, 0, 334, 131).contains(image->geometry()));
}

} // namespace
} // namespace tessel::test
