#pragma once

#include <QColor>
#include <QWidget>

// A round lamp: drawn in its two "high" colours while active, in its two "low"
// colours otherwise. The first colour of each pair lights the middle, the
// second the rim.
class UserLed : public QWidget {
    Q_OBJECT
public:
    explicit UserLed(QWidget* parent = nullptr);

    bool Active() const { return m_active; }
    void setActive(bool active);

    // The colour of the lamp's middle and rim as it is drawn now.
    QColor centreColor() const { return m_active ? High1 : Low1; }
    QColor rimColor() const { return m_active ? High2 : Low2; }

    QColor High1 = QColor(0x00, 0xFF, 0x00); // lime
    QColor High2 = QColor(0x00, 0x80, 0x00); // green
    QColor Low1 = QColor(0xFF, 0x00, 0x00);  // red
    QColor Low2 = QColor(0x80, 0x00, 0x00);  // maroon

    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_active = false;
};
