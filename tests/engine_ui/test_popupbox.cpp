/*
 * Checks the popup box and its messages: bottom-right placement and window flags, upward stacking
 * and reuse of freed space, a minimum and a maximum time together with user input, a refresh on a
 * second Show, font sizes, images chosen by index, how a picture and its text are laid out, an
 * opaque fallback where the desktop does not blend, and ownership by the box. A final test covers
 * toQtRichText on its own. Each fixture test adds messages to one box and sends input to a
 * separate ordinary window.
 */
#include "PopupBox.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using tessel::PopupBox;
using tessel::PopupMessage;

namespace {

// The shortest and the longest time a popup shows, in milliseconds.
constexpr int kMin = 150;
constexpr int kMax = 700;

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Runs the event loop until `popup` hides or `limitMs` passes.
void waitForHide(const PopupMessage& popup, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    // Polls every 5 ms so the event loop keeps running, and gives up once limitMs has passed.
    while (popup.isVisible() && clock.elapsed() < limitMs)
        QTest::qWait(5);
}

class PopupBoxTest : public ::testing::Test {
protected:
    PopupBox box;
    // Another window of the program, the one the user works with.
    QWidget window;

    void SetUp() override
    {
        // Set on the box before any message is added.
        box.setMinDuration(kMin);
        window.resize(200, 100);
        window.show();
    }

    PopupMessage* popup(const QString& html, int maxMs = kMax)
    {
        PopupMessage* message = box.add();
        message->setText(html);
        message->setMaxDuration(maxMs);
        return message;
    }
};

TEST_F(PopupBoxTest, ShowsAFocuslessTopmostToolWindowAtTheBottomRightOfTheAvailableArea)
{
    PopupMessage* message = popup(QStringLiteral("<P align=\"center\">Bucket Synchronized</P>"));
    message->Show();

    ASSERT_TRUE(message->isVisible());
    // The bottom-right corner sits exactly on the available area's corner.
    EXPECT_EQ(message->geometry().bottomRight(), available().bottomRight());
    const Qt::WindowFlags flags = message->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(message->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(message->windowType(), Qt::Tool);
}

TEST_F(PopupBoxTest, VisiblePopupsStackUpwardAndAHiddenOneFreesItsPlace)
{
    PopupMessage* first = popup(QStringLiteral("first"));
    PopupMessage* second = popup(QStringLiteral("second<br>two lines"));
    PopupMessage* third = popup(QStringLiteral("third"));
    first->Show();
    second->Show();
    third->Show();

    EXPECT_FALSE(first->geometry().intersects(second->geometry()));
    EXPECT_FALSE(second->geometry().intersects(third->geometry()));
    EXPECT_FALSE(first->geometry().intersects(third->geometry()));
    // Each later popup stacks above the one before it, and all three share the right edge.
    EXPECT_LT(second->geometry().bottom(), first->geometry().top());
    EXPECT_LT(third->geometry().bottom(), second->geometry().top());
    for (PopupMessage* message : {first, second, third})
        EXPECT_EQ(message->geometry().right(), available().right());

    // Hiding the bottom popup frees its slot, and the next popup shown takes it.
    first->hide();
    PopupMessage* fourth = popup(QStringLiteral("fourth"));
    fourth->Show();
    EXPECT_EQ(fourth->geometry().bottomRight(), available().bottomRight());
    EXPECT_FALSE(fourth->geometry().intersects(second->geometry()));
}

TEST_F(PopupBoxTest, ALargerPopupDoesNotFitAGapLeftByASmallerOne)
{
    PopupMessage* small = popup(QStringLiteral("small"));
    PopupMessage* above = popup(QStringLiteral("above"));
    small->Show();
    above->Show();
    // The gap left by small is one line tall.
    small->hide();

    PopupMessage* tall = popup(QStringLiteral("a<br>b<br>c<br>d<br>e<br>f"));
    tall->Show();

    EXPECT_FALSE(tall->geometry().intersects(above->geometry()));
    // Six lines do not fit the gap, so tall goes above the popups still shown.
    EXPECT_LT(tall->geometry().bottom(), above->geometry().top());
}

TEST_F(PopupBoxTest, WithoutUserInputAPopupStaysUntilItsLongestTime)
{
    PopupMessage* message = popup(QStringLiteral("quiet"));
    // From before the show, which starts the popup's times and may itself take
    // a while on a busy machine; the popup's timers are precise.
    QElapsedTimer clock;
    clock.start();
    message->Show();

    // Waits up to ten times the longest time before giving up.
    waitForHide(*message, 10 * kMax);

    EXPECT_FALSE(message->isVisible());
    EXPECT_GE(clock.elapsed(), kMax);
}

TEST_F(PopupBoxTest, InputBeforeTheShortestTimeHidesThePopupOnlyOnceThatTimeIsOver)
{
    const std::function<void(QWidget&)> inputs[] = {
        [](QWidget& w) { QTest::mouseClick(&w, Qt::LeftButton); },
        [](QWidget& w) { QTest::keyClick(&w, Qt::Key_A); },
    };
    for (const auto& input : inputs) {
        PopupMessage* message = popup(QStringLiteral("busy"), 60000);
        QElapsedTimer clock;
        clock.start();
        message->Show();
        // The input comes right after Show, long before kMin.
        input(window);

        // Input before the shortest time leaves the popup up at first.
        EXPECT_TRUE(message->isVisible());
        waitForHide(*message, 10000);
        EXPECT_FALSE(message->isVisible());
        // It hides only once kMin has passed from the start.
        EXPECT_GE(clock.elapsed(), kMin);
    }
}

TEST_F(PopupBoxTest, InputAfterTheShortestTimeHidesAtOnce)
{
    PopupMessage* message = popup(QStringLiteral("busy"), 60000);
    message->Show();
    // Waits 100 ms past the shortest time.
    QTest::qWait(kMin + 100);
    ASSERT_TRUE(message->isVisible());

    QTest::mouseClick(&window, Qt::LeftButton);

    // Checked straight after the click without waiting: the popup is gone at once.
    EXPECT_FALSE(message->isVisible());
}

TEST_F(PopupBoxTest, InputDuringAnEarlierShowingDoesNotCount)
{
    PopupMessage* message = popup(QStringLiteral("first"), 60000);
    message->Show();
    // This key press falls inside the first showing and ends it once kMin has passed.
    QTest::keyClick(&window, Qt::Key_A);
    waitForHide(*message, 10000);
    ASSERT_FALSE(message->isVisible());

    message->Show();
    QTest::qWait(kMin + 100);

    // After the second Show, with no new input, the popup must still be up 100 ms past kMin.
    EXPECT_TRUE(message->isVisible());
}

TEST_F(PopupBoxTest, ShowingAVisiblePopupAgainRestartsItsTimesAndTakesItsNewText)
{
    // Shown again well before its longest time is up, however late the wait ends.
    constexpr int kLongest = 4 * kMax;
    PopupMessage* message = popup(QStringLiteral("Synchronizing... (3)"), kLongest);
    QElapsedTimer clock;
    clock.start();
    message->Show();
    // Height with one line of text, compared with the two-line text below.
    const int oneLine = message->height();
    QTest::qWait(kMax / 2);
    ASSERT_TRUE(message->isVisible());

    message->setText(QStringLiteral("Synchronizing last file<br>photos"));
    // The clock time of the second Show, from which the longest time must run again.
    const qint64 restarted = clock.elapsed();
    message->Show();

    EXPECT_GT(message->height(), oneLine);
    // The taller popup still ends at the bottom-right corner.
    EXPECT_EQ(message->geometry().bottomRight(), available().bottomRight());
    waitForHide(*message, 10 * kLongest);
    EXPECT_GE(clock.elapsed(), restarted + kLongest);
}

TEST_F(PopupBoxTest, ALargeFontSizeIsGivenInPoints)
{
    // HTML size 16 and CSS 16pt must give popups of the same size.
    PopupMessage* html = popup(QStringLiteral("<FONT  size=\"16\" face=\"Arial\"><B>Tessel</B></FONT>"));
    PopupMessage* css = popup(QStringLiteral("<FONT style=\"font-size:16pt\" face=\"Arial\"><B>Tessel</B></FONT>"));
    html->Show();
    css->Show();

    EXPECT_EQ(html->size(), css->size());
}

TEST_F(PopupBoxTest, ImagesAreTakenFromTheBoxByIndex)
{
    QPixmap red(32, 32);
    red.fill(Qt::red);
    QPixmap blue(32, 32);
    blue.fill(Qt::blue);
    box.setImages({red, blue});
    PopupMessage* message = popup(QStringLiteral("<P align=\"center\"><IMG src=\"idx:1\"></P>"));
    // Without a shadow the grab holds only the popup's own pixels.
    message->setShadow(false);
    message->Show();

    const QImage shot = message->grab().toImage();
    int blues = 0;
    int reds = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            blues += shot.pixelColor(x, y) == QColor(Qt::blue);
            reds += shot.pixelColor(x, y) == QColor(Qt::red);
        }
    // Most of the 1024 pixels of the 32 by 32 blue image must show; no red pixel may appear, so
    // image 0 was not used.
    EXPECT_GE(blues, 30 * 30);
    EXPECT_EQ(reds, 0);
}

// Where a popup painted its picture (pure red) and each line of its dark text.
struct PaintedPopup {
    // Stays -1 if no red pixel was seen.
    int pictureRight = -1;
    QList<QRect> lines;
};

// Scans row by row: red pixels push pictureRight to the right, and opaque pixels darker than
// lightness 100 join that row's box. Boxes of consecutive non-empty rows merge into one line, and
// an empty row closes it.
PaintedPopup paintedPopup(const QImage& shot)
{
    PaintedPopup painted;
    QRect line;
    for (int y = 0; y < shot.height(); ++y) {
        QRect row;
        for (int x = 0; x < shot.width(); ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            if (pixel == QColor(Qt::red))
                painted.pictureRight = std::max(painted.pictureRight, x);
            else if (pixel.alpha() == 255 && pixel.lightness() < 100)
                row |= QRect(x, y, 1, 1);
        }
        if (!row.isEmpty()) {
            line |= row;
        } else if (!line.isEmpty()) {
            painted.lines.append(line);
            line = QRect();
        }
    }
    // Keeps a line that runs to the last row.
    if (!line.isEmpty())
        painted.lines.append(line);
    return painted;
}

// A status popup's picture stands left of its text, apart from it; a text
// that fits the popup stays on one line, and a longer one does not leave a
// word alone on its last line.
TEST_F(PopupBoxTest, AStatusTextStandsBesideItsPictureOnBalancedLines)
{
    QPixmap red(32, 32);
    red.fill(Qt::red);
    box.setImages({red});
    const struct {
        QString text;
        int lines;
    } cases[] = {
        {QStringLiteral("<b><i>photos</i></b>: Bucket Synchronized"), 1},
        {QStringLiteral("<b><i>music</i></b>: Synchronizing last file"), 1},
        {QStringLiteral("<b><i>abcdefghijkl</i></b>: Synchronizing... (7 in queue)"), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The prefix is the picture-and-indent part of a status popup's head.
        PopupMessage* message = popup(QStringLiteral("<IMG src=\"idx:0\" align=\"left\"><IND x=\"35\">") + c.text);
        message->setFontSize(15);
        message->setShadow(false);
        message->Show();

        const PaintedPopup painted = paintedPopup(message->grab().toImage());
        ASSERT_EQ(painted.lines.size(), c.lines);
        int widest = 0;
        for (const QRect& line : painted.lines) {
            // At least 6 pixels must lie between the picture's right edge and the left of every
            // line.
            EXPECT_GE(line.left() - painted.pictureRight - 1, 6) << "the picture touches the text";
            widest = std::max(widest, line.width());
        }
        // A last line no wider than half the widest counts as a word left alone.
        EXPECT_GT(painted.lines.last().width(), widest / 2) << "a short last line";
        message->hide();
    }
}

// Where the desktop does not blend translucent windows, a popup has no
// transparent margin for a shadow, and its rounded corners are cut away.
TEST_F(PopupBoxTest, WithoutBlendingAPopupIsOpaqueAndItsCornersAreCut)
{
    for (const bool blends : {true, false}) {
        SCOPED_TRACE(blends ? "blending" : "not blending");
        // Replaces the desktop check with a fixed answer for each round.
        box.desktopBlendsTranslucency = [blends] { return blends; };
        PopupMessage* message = popup(QStringLiteral("Bucket Synchronized"));
        message->setRounded(true);
        message->setShadow(true);
        message->Show();
        auto* panel = message->findChild<QFrame*>(QStringLiteral("popupPanel"));
        ASSERT_NE(panel, nullptr);

        EXPECT_EQ(message->testAttribute(Qt::WA_TranslucentBackground), blends);
        // The panel fills the whole popup only when nothing blends; otherwise a margin is left for
        // the shadow.
        EXPECT_EQ(panel->geometry() == message->rect(), !blends) << "a margin only for a blended shadow";
        EXPECT_EQ(panel->graphicsEffect() != nullptr, blends);
        if (blends) {
            EXPECT_TRUE(message->mask().isEmpty());
        } else {
            // Without blending the mask cuts off the corners but keeps the centre and the middle
            // of the top edge.
            EXPECT_FALSE(message->mask().contains(QPoint(0, 0)));
            EXPECT_FALSE(message->mask().contains(message->rect().bottomRight()));
            EXPECT_TRUE(message->mask().contains(message->rect().center()));
            EXPECT_TRUE(message->mask().contains(QPoint(message->width() / 2, 0)));
        }
        message->hide();
    }
}

TEST_F(PopupBoxTest, TheBoxOwnsItsMessagesUntilItGoes)
{
    QPointer<PopupMessage> kept;
    {
        PopupBox local;
        // A QPointer becomes null once its object is deleted, which shows when the box let the
        // message go.
        kept = local.add();
        kept->setText(QStringLiteral("x"));
        kept->Show();
        kept->hide();
        QTest::qWait(10);
        PopupMessage* other = local.add();
        // A hidden message still belongs to the box, listed in the order it was added.
        EXPECT_EQ(local.messages(), (QList<PopupMessage*>{kept.data(), other}));
        EXPECT_FALSE(kept.isNull());
    }
    // Destroying the box deletes its messages.
    EXPECT_TRUE(kept.isNull());
}

TEST(RichTextTest, FontSizesBeyondSevenBecomePoints)
{
    const struct {
        const char* html;
        const char* expected;
    } cases[] = {
        {"<FONT  size=\"16\" face=\"Arial\">A</FONT>", "<FONT  style=\"font-size:16pt\" face=\"Arial\">A</FONT>"},
        {"<font size=12>A</font>", "<font style=\"font-size:12pt\">A</font>"},
        {"<FONT size=\"7\">A</FONT>", "<FONT size=\"7\">A</FONT>"},
        {"<FONT color=\"#FF0000\">size=\"16\"</FONT> <P size=\"16\">", "<FONT color=\"#FF0000\">size=\"16\"</FONT> <P size=\"16\">"},
        {"<B>a</B><FONT size=\"9\">b</FONT><FONT size=\"10\">c</FONT>",
         "<B>a</B><FONT style=\"font-size:9pt\">b</FONT><FONT style=\"font-size:10pt\">c</FONT>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tessel::toQtRichText(QString::fromLatin1(c.html)), QString::fromLatin1(c.expected)) << c.html;
}

} // namespace
