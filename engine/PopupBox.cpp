/*
 * Shows small always-on-top notification windows in the corner of the primary screen. PopupBox
 * owns the messages, shares its picture list and minimum duration with them, and watches key and
 * mouse presses through an application-wide event filter. It places each message stacked upward
 * from the bottom right. Each PopupMessage turns its HTML into a QTextDocument, lays it out beside
 * an optional leading picture and sizes its frameless window to fit. A shown message hides at its
 * maximum duration, or once the minimum duration has passed and the user has also pressed a key or
 * button.
 */
#include "PopupBox.h"

#include "Resources.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBlock>
#include <QTextLayout>
#include <QtMath>
#include <algorithm>
#include <cstdlib>
#include <utility>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace tessel {

namespace {

constexpr int kShadowMargin = 10;
constexpr int kMinTextWidth = 220;
constexpr int kMaxTextWidth = 380;
constexpr int kCornerRadius = 8;
// Between the panel's border and the text.
constexpr QMargins kPadding(12, 10, 12, 10);
// The least room between a picture beside the text and the text.
constexpr int kPictureGap = 8;

QString popupStyleSheet(bool rounded, int fontSize)
{
    // The text widget's color sets WindowText, which paintEvent copies to Text for the document; a
    // font size of 0 or less leaves the inherited size.
    return QStringLiteral(
               "QFrame#popupPanel { background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
               " stop:0 #ffffff, stop:1 #dce7f5); border: 1px solid #7f9cc4; border-radius: %1px; }"
               "QWidget#popupText { background: transparent; color: #1b2a41; %2}")
        .arg(rounded ? kCornerRadius : 0)
        .arg(fontSize > 0 ? QStringLiteral("font-size: %1pt; ").arg(fontSize) : QString());
}

bool compositingManagerRuns()
{
#if QT_CONFIG(xcb)
    // On a platform other than X11, or without a connection, translucency is taken as blended.
    if (QGuiApplication::platformName() != u"xcb")
        return true;
    const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return true;
    // A compositing manager owns this selection of the screen it composes;
    // the program's windows are on the display's first screen.
    static constexpr char kSelection[] = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof kSelection - 1, kSelection), nullptr);
    // A failed atom lookup counts as no compositor, so the popup falls back to an opaque window
    // with a mask.
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    return owned;
#else
    return true;
#endif
}

// A picture at the very start of a popup's text, aligned left, and the
// indent of the text beside it: <IMG src="idx:N" align="left"><IND x="X">.
struct LeadingPicture {
    // An index of -1 means no leading picture; length counts the characters of the picture and
    // indent tags, so the rest of the HTML can be rendered without them.
    int index = -1;
    int indent = 0;
    qsizetype length = 0;
};

LeadingPicture leadingPicture(const QString& html)
{
    static const QRegularExpression lead(
        QStringLiteral("^\\s*<img\\b([^>]*)>(?:\\s*<ind\\s+x\\s*=\\s*\"?(\\d+)\"?\\s*>)?"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression source(QStringLiteral("\\bsrc\\s*=\\s*\"idx:(\\d+)\""),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression alignLeft(QStringLiteral("\\balign\\s*=\\s*\"?left\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    // Example: <img src="idx:2" align=left><ind x=40>Done gives index 2 and indent 40. Without
    // <ind> the indent is 0. Without align left, or with a src that is not idx:N, nothing is found
    // and the picture stays inline in the text.
    const QRegularExpressionMatch match = lead.match(html);
    if (!match.hasMatch())
        return {};
    const QRegularExpressionMatch index = source.match(match.captured(1));
    if (!index.hasMatch() || !alignLeft.match(match.captured(1)).hasMatch())
        return {};
    return {index.captured(1).toInt(), match.captured(2).toInt(), match.capturedLength()};
}

} // namespace

// Paints a popup's picture and its document beside it; the popup places both.
class PopupText : public QWidget {
public:
    PopupText(const QTextDocument& document, QWidget* parent) : QWidget(parent), m_document(document)
    {
        setObjectName(QStringLiteral("popupText"));
    }

    QPixmap picture;
    QPoint picturePosition;
    QPoint textPosition;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (!picture.isNull())
            painter.drawPixmap(picturePosition, picture);
        // The document is laid out from 0,0 with no margin, so it is moved to textPosition before
        // drawing.
        painter.translate(textPosition);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
        m_document.documentLayout()->draw(&painter, context);
    }

private:
    const QTextDocument& m_document;
};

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
        // Example: <font size="12"> becomes <font style="font-size:12pt">. Sizes up to 7 stay on
        // the HTML size scale; everything outside font tags is passed through unchanged.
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
      m_box(box),
      m_translucent(box.desktopBlendsTranslucency()),
      m_panel(new QFrame(this)),
      m_view(new PopupText(m_document, m_panel))
{
    // Shown without being activated and without focus, so a popup never takes keyboard input from
    // the window in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, m_translucent);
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
    // Each setter returns early when nothing changes, because applyLook rebuilds the style sheet
    // and the effect and lays the text out again.
    if (rounded == m_rounded)
        return;
    m_rounded = rounded;
    applyLook();
}

void PopupMessage::setShadow(bool shadow)
{
    if (shadow == m_shadow)
        return;
    m_shadow = shadow;
    applyLook();
}

void PopupMessage::setFontSize(int points)
{
    if (points == m_fontSize)
        return;
    m_fontSize = points;
    applyLook();
}

void PopupMessage::Show()
{
    // The text is laid out whenever it, the look or the pictures change; only
    // a font that the window style changed since asks for it again.
    m_view->ensurePolished();
    if (m_view->font() != m_document.defaultFont())
        layOutText();
    // Each Show restarts both durations and forgets presses from the last showing, so an earlier
    // key press cannot hide the new popup at once.
    m_worked = false;
    m_minReached = false;
    m_minTimer.start(m_box.m_minDuration);
    m_maxTimer.start(m_maxDuration);
    move(m_box.placeFor(*this));
    show();
}

void PopupMessage::hideEvent(QHideEvent* event)
{
    // Both timers stop on every hide, whatever its cause, so neither fires for a popup that is no
    // longer shown.
    m_minTimer.stop();
    m_maxTimer.stop();
    QWidget::hideEvent(event);
}

void PopupMessage::userWorked()
{
    // userWorked and minDurationReached each set their own flag and hide only when the other flag
    // is set too, so in either order the popup hides at the later event.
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
    // A shadow needs a translucent window: only then does the layout keep kShadowMargin free
    // around the panel for the shadow to be drawn in.
    if (m_shadow && m_translucent) {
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
// bounds, with a leading picture beside it, and sizes the popup to it.
void PopupMessage::layOutText()
{
    m_view->ensurePolished();
    const QList<QPixmap>& images = m_box.m_images;
    const LeadingPicture lead = leadingPicture(m_text);
    // An idx beyond the picture list gives no leading picture, and the whole text, tags included,
    // is rendered.
    const bool hasPicture = lead.index >= 0 && lead.index < images.size();
    m_view->picture = hasPicture ? images[lead.index] : QPixmap();

    m_document.clear();
    // Every picture of the box is registered as idx:N by its position in the list, so inline img
    // tags in the text can find it.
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
    m_document.setDocumentMargin(0);
    m_document.setHtml(toQtRichText(hasPicture ? m_text.mid(lead.length) : m_text));
    // Width -1 turns wrapping off, so idealWidth gives the unwrapped width; that width is then
    // held between 220 and 380, so an ideal width of 500 becomes 380 and the text wraps.
    m_document.setTextWidth(-1);
    m_document.setTextWidth(std::clamp<qreal>(qCeil(m_document.idealWidth()), kMinTextWidth, kMaxTextWidth));
    balanceLines();
    const QSize text(qCeil(m_document.size().width()), qCeil(m_document.size().height()));

    QSize content = text;
    m_view->picturePosition = {};
    m_view->textPosition = {};
    if (hasPicture) {
        const QSize picture = m_view->picture.deviceIndependentSize().toSize();
        const int textLeft = std::max(lead.indent, picture.width() + kPictureGap);
        // Example: a 32-pixel-wide picture with indent 0 puts the text at 40, the picture width
        // plus the gap; an indent of 60 puts it at 60. Both are centred vertically on the taller
        // of the two.
        content = QSize(textLeft + text.width(), std::max(picture.height(), text.height()));
        m_view->picturePosition = {0, (content.height() - picture.height()) / 2};
        m_view->textPosition = {textLeft, (content.height() - text.height()) / 2};
    }

    const int margin = m_shadow && m_translucent ? kShadowMargin : 0;
    const QRect view(QPoint(kPadding.left(), kPadding.top()), content);
    m_view->setGeometry(view);
    m_panel->setGeometry(QRect(QPoint(margin, margin), view.marginsAdded(kPadding).size()));
    // Example: a content size of 300x40 gives a panel of 324x60 with the padding, and a window of
    // 344x80 with the shadow margin.
    setFixedSize(m_panel->width() + 2 * margin, m_panel->height() + 2 * margin);
    // Without blending the corners outside the panel's rounding are cut
    // away rather than left to show black.
    if (!m_translucent && m_rounded) {
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
    } else {
        clearMask();
    }
    m_view->update();
}

// A text too long for one line is laid out as narrow as it goes without
// taking more lines, so that its last line does not hold a word alone.
void PopupMessage::balanceLines()
{
    const auto lineCount = [this] {
        int lines = 0;
        for (QTextBlock block = m_document.begin(); block.isValid(); block = block.next())
            lines += block.layout()->lineCount();
        return lines;
    };
    const int lines = lineCount();
    // Binary search for the narrowest width that gives no more lines than the full width did, with
    // kMinTextWidth - 1 treated as too narrow. A text that is already 220 wide skips the loop.
    int fits = qCeil(m_document.textWidth());
    int tooNarrow = kMinTextWidth - 1;
    while (fits - tooNarrow > 1) {
        const int width = (fits + tooNarrow) / 2;
        m_document.setTextWidth(width);
        if (lineCount() > lines)
            tooNarrow = width;
        else
            fits = width;
    }
    // The search's last trial may have been too narrow, so the width that was found is set again.
    m_document.setTextWidth(fits);
}

PopupBox::PopupBox(QObject* parent) : QObject(parent), desktopBlendsTranslucency(compositingManagerRuns)
{
    // The filter sees events for every object in the application, so any key or mouse press
    // anywhere counts as the user working.
    qApp->installEventFilter(this);
}

PopupBox::~PopupBox()
{
    qApp->removeEventFilter(this);
    // The messages are top-level widgets without a parent, so the box deletes them itself.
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
    // Each message is laid out again at once, visible or not, because the pictures decide both its
    // leading picture and its size.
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
    // The filter only observes: the base class returns false, so every event still reaches its
    // target.
    return QObject::eventFilter(watched, event);
}

QPoint PopupBox::placeFor(const PopupMessage& message) const
{
    // Candidate bottoms are the screen's available bottom and the line just above each visible
    // message, tried from the lowest up. The first right-aligned rectangle that stays on screen
    // and overlaps no visible message wins. Example: one 100-high popup at y 900 to 999, on a
    // screen ending at 999, gives the candidates 999 and 899, so a new 80-high popup goes to 820
    // to 899.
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
    // When there is no free spot, the popup goes to the bottom right corner, over the others.
    return available.bottomRight() - QPoint(size.width() - 1, size.height() - 1);
}

} // namespace tessel
