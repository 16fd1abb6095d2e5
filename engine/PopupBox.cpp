#include "PopupBox.h"

#include "Resources.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QtMath>
#include <algorithm>
#include <utility>

namespace tessel {

namespace {

constexpr int kShadowMargin = 10;
constexpr int kMinTextWidth = 220;
constexpr int kMaxTextWidth = 380;
// Between the panel's border and the text.
constexpr QMargins kPadding(12, 10, 12, 10);

// Paints a popup's document; the popup sizes it.
class PopupText : public QWidget {
public:
    PopupText(const QTextDocument& document, QWidget* parent) : QWidget(parent), m_document(document)
    {
        setObjectName(QStringLiteral("popupText"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
        m_document.documentLayout()->draw(&painter, context);
    }

private:
    const QTextDocument& m_document;
};

QString popupStyleSheet(bool rounded, int fontSize)
{
    return QStringLiteral(
               "QFrame#popupPanel { background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
               " stop:0 #ffffff, stop:1 #dce7f5); border: 1px solid #7f9cc4; border-radius: %1px; }"
               "QWidget#popupText { background: transparent; color: #1b2a41; %2}")
        .arg(rounded ? 8 : 0)
        .arg(fontSize > 0 ? QStringLiteral("font-size: %1pt; ").arg(fontSize) : QString());
}

} // namespace

QString toQtRichText(const QString& html)
{
    static const QRegularExpression fontTag(QStringLiteral("<font\\b[^>]*>"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression sizeAttribute(QStringLiteral("\\bsize\\s*=\\s*\"?(\\d+)\"?"),
                                                  QRegularExpression::CaseInsensitiveOption);
    QString result;
    qsizetype done = 0;
    for (auto tags = fontTag.globalMatch(html); tags.hasNext();) {
        const auto tag = tags.next();
        QString text = tag.captured();
        const auto size = sizeAttribute.match(text);
        if (size.hasMatch() && size.captured(1).toInt() > 7)
            text.replace(size.capturedStart(), size.capturedLength(),
                         QStringLiteral("style=\"font-size:%1pt\"").arg(size.captured(1).toInt()));
        result += html.mid(done, tag.capturedStart() - done) + text;
        done = tag.capturedEnd();
    }
    return result + html.mid(done);
}

PopupMessage::PopupMessage(PopupBox& box)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                           | Qt::WindowDoesNotAcceptFocus),
      m_box(box), m_panel(new QFrame(this)), m_view(new PopupText(m_document, m_panel))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    m_panel->setObjectName(QStringLiteral("popupPanel"));

    for (QTimer* timer : {&m_minTimer, &m_maxTimer}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&m_minTimer, &QTimer::timeout, this, &PopupMessage::minDurationReached);
    connect(&m_maxTimer, &QTimer::timeout, this, &QWidget::hide);
    applyLook();
}

void PopupMessage::setText(const QString& html)
{
    m_text = html;
    layOutText();
}

void PopupMessage::setRounded(bool rounded)
{
    m_rounded = rounded;
    applyLook();
}

void PopupMessage::setShadow(bool shadow)
{
    m_shadow = shadow;
    applyLook();
}

void PopupMessage::setFontSize(int points)
{
    m_fontSize = points;
    applyLook();
}

void PopupMessage::Show()
{
    layOutText();
    m_worked = false;
    m_minReached = false;
    m_minTimer.start(m_box.m_minDuration);
    m_maxTimer.start(m_maxDuration);
    move(m_box.placeFor(*this));
    show();
}

void PopupMessage::hideEvent(QHideEvent* event)
{
    m_minTimer.stop();
    m_maxTimer.stop();
    QWidget::hideEvent(event);
}

void PopupMessage::userWorked()
{
    m_worked = true;
    if (m_minReached)
        hide();
}

void PopupMessage::minDurationReached()
{
    m_minReached = true;
    if (m_worked)
        hide();
}

void PopupMessage::applyLook()
{
    setStyleSheet(popupStyleSheet(m_rounded, m_fontSize));
    if (m_shadow) {
        auto* effect = new QGraphicsDropShadowEffect(m_panel);
        effect->setBlurRadius(kShadowMargin * 1.5);
        effect->setOffset(2, 3);
        effect->setColor(QColor(0, 0, 0, 110));
        m_panel->setGraphicsEffect(effect);
    } else {
        m_panel->setGraphicsEffect(nullptr);
    }
    layOutText();
}

// Lays the text out in the popup's current font, at its natural width within
// bounds, and sizes the popup to it.
void PopupMessage::layOutText()
{
    m_view->ensurePolished();
    m_document.clear();
    const QList<QPixmap>& images = m_box.m_images;
    for (qsizetype i = 0; i < images.size(); ++i)
        m_document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("idx:%1").arg(i)),
                               images[i]);
    static const QRegularExpression resourceImage(QStringLiteral("\\bsrc\\s*=\\s*\"res://(\\w+)\""),
                                                  QRegularExpression::CaseInsensitiveOption);
    for (auto found = resourceImage.globalMatch(m_text); found.hasNext();) {
        const QString name = found.next().captured(1);
        m_document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("res://") + name),
                               resources::resourcePicture(name));
    }
    m_document.setDefaultFont(m_view->font());
    m_document.setHtml(toQtRichText(m_text));
    m_document.setTextWidth(-1);
    m_document.setTextWidth(std::clamp<qreal>(m_document.idealWidth(), kMinTextWidth, kMaxTextWidth));

    const int margin = m_shadow ? kShadowMargin : 0;
    const QRect text(kPadding.left(), kPadding.top(), qCeil(m_document.size().width()),
                     qCeil(m_document.size().height()));
    m_view->setGeometry(text);
    m_panel->setGeometry(QRect(QPoint(margin, margin), text.marginsAdded(kPadding).size()));
    setFixedSize(m_panel->width() + 2 * margin, m_panel->height() + 2 * margin);
    m_view->update();
}

PopupBox::PopupBox(QObject* parent) : QObject(parent)
{
    qApp->installEventFilter(this);
}

PopupBox::~PopupBox()
{
    qApp->removeEventFilter(this);
    qDeleteAll(std::exchange(m_messages, {}));
}

PopupMessage* PopupBox::add()
{
    auto* message = new PopupMessage(*this);
    m_messages.append(message);
    return message;
}

void PopupBox::setImages(const QList<QPixmap>& images)
{
    m_images = images;
    for (PopupMessage* message : std::as_const(m_messages))
        message->layOutText();
}

bool PopupBox::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::KeyPress:
        if (watched->isWidgetType()) {
            for (PopupMessage* message : std::as_const(m_messages))
                if (message->isVisible())
                    message->userWorked();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

QPoint PopupBox::placeFor(const PopupMessage& message) const
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QList<QRect> taken;
    for (const PopupMessage* other : m_messages)
        if (other != &message && other->isVisible())
            taken.append(other->geometry());

    QList<int> bottoms{available.bottom()};
    for (const QRect& rect : std::as_const(taken))
        bottoms.append(rect.top() - 1);
    std::sort(bottoms.begin(), bottoms.end(), std::greater<>());

    const QSize size = message.size();
    for (int bottom : std::as_const(bottoms)) {
        const QRect rect(QPoint(available.right() - size.width() + 1, bottom - size.height() + 1), size);
        if (rect.top() >= available.top()
            && std::none_of(taken.begin(), taken.end(), [&](const QRect& t) { return t.intersects(rect); }))
            return rect.topLeft();
    }
    return available.bottomRight() - QPoint(size.width() - 1, size.height() - 1);
}

} // namespace tessel
