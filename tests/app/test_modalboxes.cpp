#include "QtModalBoxes.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs `open`, which shows a modal box and waits for it; hands the box to
// `inspect` while it is open, then cancels it. False when no box opened.
bool whileTheBoxIsOpen(const std::function<void()>& open, const std::function<void(QDialog&)>& inspect)
{
    bool seen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box)
            return;
        watch.stop();
        seen = true;
        inspect(*box);
        box->reject();
    });
    watch.start(1);
    open();
    return seen;
}

// Runs the real folder picker and returns the folder it opened in.
QString folderThePickerOpensIn(const QString& startFolder)
{
    QString opened = QStringLiteral("<no picker>");
    tessel::QtModalBoxes boxes;
    whileTheBoxIsOpen(
        [&] { EXPECT_EQ(boxes.pickFolder(QStringLiteral("Select folder"), startFolder), std::nullopt); },
        [&](QDialog& box) {
            if (auto* picker = qobject_cast<QFileDialog*>(&box))
                opened = picker->directory().absolutePath();
        });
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

// Texts from the broker, the service and the user reach these boxes: markup
// in them is shown as written, never rendered.
TEST(QtModalBoxesTest, EveryBoxShowsItsTextAsPlainText)
{
    const QString text = QStringLiteral("tessel/general - <b>Sale</b> ends <img src=\"missing.png\"> &amp;");
    tessel::QtModalBoxes boxes;
    const struct {
        const char* kind;
        std::function<void()> open;
    } cases[] = {
        {"message", [&] { boxes.showMessage(text); }},
        {"error", [&] { boxes.showError(text); }},
        {"question", [&] { boxes.confirm(tessel::ModalBoxes::Icon::Question, text); }},
        {"input", [&] { boxes.inputBox(QStringLiteral("New name"), text, QStringLiteral("photos")); }},
    };
    for (const auto& c : cases) {
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        const bool opened = whileTheBoxIsOpen(c.open, [&](QDialog& box) {
            if (auto* message = qobject_cast<QMessageBox*>(&box)) {
                shown = message->text();
                format = message->textFormat();
            } else if (auto* label = box.findChild<QLabel*>()) {
                shown = label->text();
                format = label->textFormat();
            }
        });
        ASSERT_TRUE(opened) << c.kind;
        EXPECT_EQ(shown, text) << c.kind;
        EXPECT_EQ(format, Qt::PlainText) << c.kind;
    }

    boxes.openMessage(text);
    auto* open = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), text);
    EXPECT_EQ(open->textFormat(), Qt::PlainText);
}

// Boxes that do not wait stack up, each on top of the last; the user may close
// them in any order, and each belongs to the main window, not to the box below.
TEST(QtModalBoxesTest, OpenedMessagesStackWithoutWaitingAndCloseInAnyOrder)
{
    QMainWindow window;
    window.show();
    QList<QPointer<QMessageBox>> opened;
    {
        tessel::QtModalBoxes boxes;
        for (int i = 0; i < 3; ++i) {
            boxes.openMessage(QStringLiteral("message %1").arg(i));
            opened << qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(opened.last()) << i;
            EXPECT_EQ(opened.last()->text(), QStringLiteral("message %1").arg(i));
            EXPECT_EQ(opened.last()->parentWidget(), &window);
            EXPECT_EQ(opened.last()->windowModality(), Qt::ApplicationModal);
            EXPECT_EQ(opened.last()->windowTitle(), QStringLiteral("brindle Tessel"));
        }
        EXPECT_EQ(boxes.openMessageCount(), 3);

        opened[0]->button(QMessageBox::Ok)->click();
        EXPECT_EQ(boxes.openMessageCount(), 2);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(opened[0].isNull()) << "a closed box goes away";
        ASSERT_TRUE(opened[1] && opened[2]);
        EXPECT_TRUE(opened[1]->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), opened[2]);

        opened[2]->button(QMessageBox::Ok)->click();
        EXPECT_EQ(boxes.openMessageCount(), 1);
        EXPECT_EQ(QApplication::activeModalWidget(), opened[1]);
    }
    EXPECT_TRUE(opened[1].isNull()) << "boxes still open go with their owner";
}

} // namespace
