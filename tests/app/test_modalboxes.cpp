#include "QtModalBoxes.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs the real folder picker and returns the folder it opened in.
QString folderThePickerOpensIn(const QString& startFolder)
{
    QString opened = QStringLiteral("<no picker>");
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!picker)
            return;
        watch.stop();
        opened = picker->directory().absolutePath();
        picker->reject();
    });
    watch.start(1);
    tessel::QtModalBoxes boxes;
    EXPECT_EQ(boxes.pickFolder(QStringLiteral("Select folder"), startFolder), std::nullopt);
    return opened;
}

TEST(QtModalBoxesTest, FolderPickerOpensInTheGivenFolderElseInTheHomeFolder)
{
    QTemporaryDir dir;
    const QString home = QDir::homePath();
    ASSERT_NE(QDir::currentPath(), home);
    const struct {
        QString start;
        QString opens;
    } cases[] = {
        {dir.path(), dir.path()},
        {QString(), home},
        {QStringLiteral("default"), home},
        {QStringLiteral("c:\\"), home},
        {QStringLiteral("."), home},
        {dir.filePath(QStringLiteral("missing")), home},
    };
    for (const auto& c : cases)
        EXPECT_EQ(folderThePickerOpensIn(c.start), c.opens) << c.start.toStdString();
}

} // namespace
