#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// A ring of segments that turns one step every 100 ms while it is shown, to
// tell the user that the program waits for something. The segment at the
// head has the active colour, the one behind it the transition colour, a
// short tail behind that the progress colour, and the rest the inactive one.
class CircularProgress : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSegments = 12;
    static constexpr int kStepMs = 100;

    explicit CircularProgress(QWidget* parent = nullptr);

    // The segment at the head, 0 to kSegments - 1.
    int position() const { return m_position; }
    bool isTurning() const { return m_timer.isActive(); }
    // The colour of a segment at the present position.
    QColor segmentColor(int segment) const;

    QSize sizeHint() const override { return {60, 60}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void step();

    QTimer m_timer;
    int m_position = 0;
};
