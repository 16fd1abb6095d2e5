#include "CircularProgress.h"

#include <QPainter>
#include <QtMath>

namespace {

const QColor kActive(159, 159, 255);
const QColor kInactive(192, 192, 192);
const QColor kTransition(0, 0, 160);
const QColor kProgress(128, 0, 64);
constexpr int kTail = 3;

} // namespace

CircularProgress::CircularProgress(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    m_timer.setInterval(kStepMs);
    connect(&m_timer, &QTimer::timeout, this, &CircularProgress::step);
}

QColor CircularProgress::segmentColor(int segment) const
{
    const int behind = (m_position - segment + kSegments) % kSegments;
    if (behind == 0)
        return kActive;
    if (behind == 1)
        return kTransition;
    if (behind <= 1 + kTail)
        return kProgress;
    return kInactive;
}

void CircularProgress::step()
{
    m_position = (m_position + 1) % kSegments;
    update();
}

void CircularProgress::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void CircularProgress::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

// Each segment is a short thick stroke along a ray from the centre, the
// first at twelve o'clock, the next ones clockwise.
void CircularProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    const qreal outer = side / 2 - side / 12;
    const qreal inner = outer * 0.55;
    painter.translate(width() / 2.0, height() / 2.0);
    for (int segment = 0; segment < kSegments; ++segment) {
        QPen pen(segmentColor(segment), side / 9, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        const qreal angle = qDegreesToRadians(360.0 * segment / kSegments);
        const QPointF ray(qSin(angle), -qCos(angle));
        painter.drawLine(ray * inner, ray * outer);
    }
}
