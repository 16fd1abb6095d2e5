/*
 * Checks that the "Sapphire Kamri" style keeps controls readable and makes their states
 * distinguishable. Each test renders real widgets, grabs them into images and compares contrast
 * ratios measured by the contrast helpers. SetUp installs the style and TearDown clears it again.
 * `shown` hosts a widget in a throwaway window just long enough to grab it, then hands it back to
 * the caller.
 */
#include "Contrast.h"
#include "Resources.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

using tessel::test::ShownColours;
using tessel::test::contrastRatio;
using tessel::test::shownColours;

namespace {

// Widgets in the program's dark window style.
class StyleTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tessel::resources::trySetStyle(QStringLiteral("Sapphire Kamri"))); }
    // Clearing the application-wide style sheet keeps this style from carrying over into later
    // tests in the same process.
    void TearDown() override { qApp->setStyleSheet(QString()); }

    // How the widget shows on a window of the style, within `area` of it (all
    // of it when empty).
    static ShownColours shown(QWidget& widget, const std::function<QRect(QWidget&)>& area = {})
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(&widget);
        window.show();
        // The short wait lets the window be shown and painted before the grab.
        QTest::qWait(10);
        const ShownColours colours = shownColours(widget.grab().toImage(), area ? area(widget) : QRect());
        // Without this, the window's destructor would delete the widget, and the caller's
        // unique_ptr would then delete it a second time.
        widget.setParent(nullptr);
        return colours;
    }
};

// Returns where the check box's style places the given part, in the box's own coordinates; the
// widget must really be a QCheckBox.
QRect checkBoxPart(QWidget& widget, QStyle::SubElement part)
{
    auto& box = static_cast<QCheckBox&>(widget);
    QStyleOptionButton option;
    option.initFrom(&box);
    return box.style()->subElementRect(part, &option, &box);
}

// A disabled control's text stands out clearly less from its background than
// an enabled one's; a read-only field looks different from an editable one.
TEST_F(StyleTest, DisabledAndReadOnlyControlsLookSo)
{
    const struct {
        const char* what;
        std::function<QWidget*()> make;
        std::function<void(QWidget&)> dim;
        std::function<QRect(QWidget&)> area;
    } cases[] = {
        {"label", [] { return new QLabel(QStringLiteral("Select drive letter")); },
         [](QWidget& w) { w.setEnabled(false); }, {}},
        {"check box", [] { return new QCheckBox(QStringLiteral("Mount as network drive")); },
         [](QWidget& w) { w.setEnabled(false); },
         [](QWidget& w) { return checkBoxPart(w, QStyle::SE_CheckBoxContents); }},
        {"disabled field", [] { return new QLineEdit(QStringLiteral("default")); },
         [](QWidget& w) { w.setEnabled(false); }, {}},
        {"read-only field", [] { return new QLineEdit(QStringLiteral("/home/user/buckets")); },
         [](QWidget& w) { static_cast<QLineEdit&>(w).setReadOnly(true); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QWidget> normal(c.make());
        std::unique_ptr<QWidget> dimmed(c.make());
        c.dim(*dimmed);
        const ShownColours normalColours = shown(*normal, c.area);
        const ShownColours dimmedColours = shown(*dimmed, c.area);
        // The dimmed widget passes if its contrast drops under 75% of the normal one, e.g. normal
        // 8.0 needs dimmed below 6.0, or if its background differs by a ratio above 1.1. The
        // background case lets a read-only field pass with unchanged text contrast.
        EXPECT_TRUE(dimmedColours.contrast() < 0.75 * normalColours.contrast()
                    || contrastRatio(dimmedColours.background, normalColours.background) > 1.1)
            << "contrast " << dimmedColours.contrast() << " against " << normalColours.contrast();
    }
}

// The box of an unchecked check box stands out from the window around it as
// far as the accessibility guidelines ask of a control's outline.
TEST_F(StyleTest, AnUncheckedCheckBoxCanBeSeen)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* box = new QCheckBox(QStringLiteral("Activate on login"));
    layout->addWidget(box);
    window.show();
    QTest::qWait(10);
    const QImage image = window.grab().toImage();
    // Pixel (1,1) is near the window's corner, outside the check box, and stands for the window
    // colour around it.
    const QColor around = image.pixelColor(1, 1);
    // The image is of the whole window, so the indicator rectangle is moved from box coordinates
    // into window coordinates.
    const QRect indicator = checkBoxPart(*box, QStyle::SE_CheckBoxIndicator).translated(box->pos());

    // Only the strongest single pixel counts, so a thin outline reaching 3:1 anywhere is enough.
    double strongest = 0;
    for (int y = indicator.top(); y <= indicator.bottom(); ++y)
        for (int x = indicator.left(); x <= indicator.right(); ++x)
            strongest = std::max(strongest, contrastRatio(around, image.pixelColor(x, y)));
    EXPECT_GE(strongest, 3.0);
}

// The disabled item's text must show under 75% of the enabled item's contrast within its own row.
TEST_F(StyleTest, ADisabledMenuItemLooksDisabled)
{
    QMenu menu;
    QAction* connect = menu.addAction(QStringLiteral("Connect"));
    QAction* disconnect = menu.addAction(QStringLiteral("Disconnect"));
    disconnect->setEnabled(false);
    menu.popup(QPoint(100, 100));
    QTest::qWait(10);
    const QImage image = menu.grab().toImage();

    // actionGeometry is in menu coordinates, which match the grabbed menu image.
    const ShownColours enabled = shownColours(image, menu.actionGeometry(connect));
    const ShownColours disabled = shownColours(image, menu.actionGeometry(disconnect));
    EXPECT_LT(disabled.contrast(), 0.75 * enabled.contrast());
    menu.close();
}

} // namespace
