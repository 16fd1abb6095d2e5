/*
 * Checks the quota window TfrmQuota: which result each button ends it with, that the close box
 * gives Cancel while Escape and Enter end nothing, its texts, size, flags and tab order, and that
 * under the program style it opens centred with all its text visible. runWith queues the test's
 * action on a zero-delay timer, which fires from inside the event loop that ShowModal runs, so the
 * action acts on the shown window and ShowModal returns the result the action caused.
 */
#include "PopupBox.h"
#include "Resources.h"
#include "TfrmQuota.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The label's source HTML; the window is expected to show it after toQtRichText has converted it.
const QString kWarning = QStringLiteral(
    "<P align=\"center\"><FONT  size=\"16\" face=\"Arial\">You need to make a choice</FONT><br>"
    "The bucket quota is exceeded.<br>"
    "You need to remove all files from the upload folder before you can activate this bucket again.<br>"
    "Do not delete files in the upload folder that you want to keep, move them from the upload folder "
    "instead.</P>");

QPushButton* button(const TfrmQuota& form, const char* name)
{
    // Finds a button by object name; a missing button gives null.
    return form.findChild<QPushButton*>(QString::fromLatin1(name));
}

// Runs the window, does `action` once it is up, and returns its result.
int runWith(TfrmQuota& form, std::function<void()> action)
{
    // The form is the timer's context, and the visibility check skips the action if the window is
    // not yet shown.
    QTimer::singleShot(0, &form, [&form, action] {
        if (form.isVisible())
            action();
    });
    return form.ShowModal();
}

TEST(FrmQuotaTest, EachButtonEndsTheWindowWithItsResult)
{
    const struct {
        const char* button;
        int result;
    } cases[] = {{"btnClose", 8}, {"btnOpenCache", 3}, {"btnRetry", 4}};
    TfrmQuota form;
    for (const auto& c : cases) {
        EXPECT_EQ(runWith(form, [&] { QTest::mouseClick(button(form, c.button), Qt::LeftButton); }), c.result)
            << c.button;
        EXPECT_FALSE(form.isVisible());
    }
}

TEST(FrmQuotaTest, CloseBoxGivesCancelWhileEscAndEnterPressNoButton)
{
    TfrmQuota form;
    // Closing by the close box ends the window with Cancel.
    EXPECT_EQ(runWith(form, [&] { form.close(); }), TfrmQuota::Cancel);
    // Cancel goes on like Retry, and the window offers no cancel button.
    EXPECT_EQ(runWith(form,
                      [&] {
                          // Escape goes to the form and to each button; none of them may end the
                          // window.
                          QTest::keyClick(&form, Qt::Key_Escape);
                          for (const char* name : {"btnClose", "btnOpenCache", "btnRetry"})
                              QTest::keyClick(button(form, name), Qt::Key_Escape);
                          // done(99) ends the window only if nothing else did, so a result of 99
                          // proves that no key ended it.
                          if (form.isVisible())
                              form.done(99);
                      }),
              99);
    EXPECT_EQ(runWith(form,
                      [&] {
                          // Each button gets the focus and Return, and the form gets Enter; none
                          // of these may press anything.
                          for (const char* name : {"btnClose", "btnOpenCache", "btnRetry"}) {
                              button(form, name)->setFocus();
                              QTest::keyClick(button(form, name), Qt::Key_Return);
                              QTest::keyClick(&form, Qt::Key_Enter);
                          }
                          if (form.isVisible())
                              form.done(99);
                      }),
              99);
}

TEST(FrmQuotaTest, WindowTextsButtonsAndTabOrder)
{
    TfrmQuota form;
    EXPECT_EQ(form.objectName(), QStringLiteral("frmQuota"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Quota warning"));
    EXPECT_TRUE(form.isModal());
    // With minimum equal to maximum the 362 by 244 size is fixed.
    EXPECT_EQ(form.size(), QSize(362, 244));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    const Qt::WindowFlags flags = form.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    auto* label = form.findChild<QLabel*>(QStringLiteral("HTMLabel1"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), tessel::toQtRichText(kWarning));
    EXPECT_EQ(label->textFormat(), Qt::RichText);

    const struct {
        const char* name;
        const char* text;
    } buttons[] = {{"btnClose", "Close"}, {"btnOpenCache", "View Upload Folder"}, {"btnRetry", "Retry"}};
    for (const auto& b : buttons) {
        QPushButton* found = button(form, b.name);
        ASSERT_NE(found, nullptr) << b.name;
        EXPECT_EQ(found->text(), QString::fromLatin1(b.text));
        // No button is default or auto-default, which is why Enter presses none of them.
        EXPECT_FALSE(found->autoDefault()) << b.name;
        EXPECT_FALSE(found->isDefault()) << b.name;
    }
    // Activating the layout settles the geometry before the x positions are compared.
    form.layout()->activate();
    EXPECT_EQ(button(form, "btnClose")->nextInFocusChain(), button(form, "btnOpenCache"));
    EXPECT_EQ(button(form, "btnOpenCache")->nextInFocusChain(), button(form, "btnRetry"));
    EXPECT_LT(button(form, "btnClose")->x(), button(form, "btnOpenCache")->x());
    EXPECT_LT(button(form, "btnOpenCache")->x(), button(form, "btnRetry")->x());
}

TEST(FrmQuotaTest, OpensCentredOnTheScreenWithAllItsTextVisibleInTheProgramStyle)
{
    // The style must load for the fit checks below to mean anything.
    ASSERT_TRUE(tessel::resources::trySetStyle(QStringLiteral("Sapphire Kamri")));
    TfrmQuota form;
    QRect frame;
    QRect screen;
    bool fits = false;
    runWith(form, [&] {
        frame = form.frameGeometry();
        screen = form.screen()->availableGeometry();
        auto* label = form.findChild<QLabel*>(QStringLiteral("HTMLabel1"));
        // The label's text fits if the height it needs at its current width is no more than the
        // height it has.
        fits = label->heightForWidth(label->width()) <= label->height();
        for (const char* name : {"btnClose", "btnOpenCache", "btnRetry"})
            fits = fits && button(form, name)->width() >= button(form, name)->sizeHint().width();
        form.close();
    });
    // Clears the style sheet so that it does not carry over into later tests.
    qApp->setStyleSheet(QString());

    // A Manhattan distance of at most 1 allows for a half-pixel rounding when centring.
    EXPECT_LE((frame.center() - screen.center()).manhattanLength(), 1);
    EXPECT_TRUE(fits);
}

} // namespace
