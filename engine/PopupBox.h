#pragma once

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <functional>

class QFrame;

namespace tessel {

class PopupBox;
class PopupText;

// The program's popup markup as Qt rich text: a FONT size above 7 (beyond Qt's
// 1-7 scale) becomes a font size in points.
QString toQtRichText(const QString& html);

// One popup of a popup box: a small frameless window at the bottom right of the
// screen that never takes the focus.
class PopupMessage : public QWidget {
    Q_OBJECT
public:
    void setText(const QString& html);
    QString text() const { return m_text; }
    void setMaxDuration(int ms) { m_maxDuration = ms; }
    int maxDuration() const { return m_maxDuration; }
    void setRounded(bool rounded);
    void setShadow(bool shadow);
    // The text's size in points, also under a window style that sets one for
    // every widget; 0 leaves it to the style.
    void setFontSize(int points);
    int fontSize() const { return m_fontSize; }
    // Shows the popup (again) for at least the box's shortest time and at most
    // maxDuration(); in between it hides once the user works with the program.
    void Show();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    friend class PopupBox;
    explicit PopupMessage(PopupBox& box);

    void userWorked();
    void minDurationReached();
    void applyLook();
    void layOutText();
    void balanceLines();

    PopupBox& m_box;
    // Whether the desktop blended translucent windows when the popup was made;
    // only then does it have a soft shadow and transparent corners.
    const bool m_translucent;
    QTextDocument m_document;
    QFrame* m_panel;
    PopupText* m_view;
    QString m_text;
    int m_maxDuration = 20000;
    bool m_rounded = true;
    bool m_shadow = true;
    int m_fontSize = 0;
    bool m_minReached = false;
    bool m_worked = false;
    QTimer m_minTimer;
    QTimer m_maxTimer;
};

// The popups of a window. Messages are created on demand, reused, and live as
// long as the box.
class PopupBox : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinDurationMs = 10000;

    explicit PopupBox(QObject* parent = nullptr);
    ~PopupBox() override;

    PopupMessage* add();
    QList<PopupMessage*> messages() const { return m_messages; }
    // Pictures for <IMG src="idx:N">, by index. <IMG src="res://NAME"> shows the
    // program's resource picture of that name.
    void setImages(const QList<QPixmap>& images);
    // The shortest showing time; kMinDurationMs unless a test shortens it.
    void setMinDuration(int ms) { m_minDuration = ms; }
    // Asked when a message is made: true when the desktop blends translucent
    // windows, false on an X11 display without a compositing manager, where
    // the transparent parts of a window show black.
    std::function<bool()> desktopBlendsTranslucency;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class PopupMessage;
    // The place for `message` at the bottom right, above the other visible popups.
    QPoint placeFor(const PopupMessage& message) const;

    QList<PopupMessage*> m_messages;
    QList<QPixmap> m_images;
    int m_minDuration = kMinDurationMs;
};

} // namespace tessel
