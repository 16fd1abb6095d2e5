#include "UserLed.h"

#include <QPainter>
#include <QRadialGradient>

UserLed::UserLed(QWidget* parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
}

void UserLed::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    update();
}

void UserLed::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF lamp = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QRadialGradient light(lamp.center(), lamp.width() / 2);
    light.setColorAt(0.0, centreColor());
    light.setColorAt(0.55, centreColor());
    light.setColorAt(1.0, rimColor());
    painter.setPen(QPen(rimColor().darker(140), 1.0));
    painter.setBrush(light);
    painter.drawEllipse(lamp);
}
