#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cmath>

namespace tessel::test {

// The contrast of two colours as the accessibility guidelines measure it: 1 for
// equal colours, 21 for black on white.
inline double contrastRatio(const QColor& first, const QColor& second)
{
    const auto luminance = [](const QColor& colour) {
        const auto linear = [](double channel) {
            return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    };
    const double lighter = std::max(luminance(first), luminance(second));
    const double darker = std::min(luminance(first), luminance(second));
    return (lighter + 0.05) / (darker + 0.05);
}

// What a rendered area shows: the colour it shows most, taken for its
// background, and the colour that stands out from it most, taken for its text
// or its lines.
struct ShownColours {
    QColor background;
    QColor foreground;
    double contrast() const { return contrastRatio(background, foreground); }
};

inline ShownColours shownColours(const QImage& image, QRect area = QRect())
{
    if (area.isNull())
        area = image.rect();
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    ShownColours shown;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            shown.background = QColor::fromRgb(it.key());
        }
    double best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double contrast = contrastRatio(shown.background, QColor::fromRgb(it.key()));
        if (contrast > best) {
            best = contrast;
            shown.foreground = QColor::fromRgb(it.key());
        }
    }
    return shown;
}

} // namespace tessel::test
