#include "NotShownNote.h"

#include "Text.h"

namespace {

// "1 message", "2 messages".
QString howMany(qint64 count, const QString& noun)
{
    return QStringLiteral("%1 %2%3").arg(count).arg(noun, count == 1 ? QString() : QStringLiteral("s"));
}

// "a", "a and b", "a, b and c".
QString listed(const QStringList& names)
{
    if (names.size() < 2)
        return names.value(0);
    return names.first(names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

} // namespace

void NotShownNote::Tally::add(const QString& name)
{
    ++count;
    if (named.contains(name))
        return;
    if (named.size() < kNamed)
        named << name;
    else
        ++others;
}

NotShownNote::NotShownNote(int openBoxes, std::function<void(const QString&)> write, QObject* parent)
    : QObject(parent), m_openBoxes(openBoxes), m_write(std::move(write))
{
    m_second.setSingleShot(true);
    // A coarse timer may fire up to 5 % early, and two notes would then come
    // closer than a second.
    m_second.setTimerType(Qt::PreciseTimer);
    connect(&m_second, &QTimer::timeout, this, &NotShownNote::flush);
}

void NotShownNote::addMessage(const QString& topic)
{
    m_messages.add(tessel::shortened(topic, kMaxTopic));
    counted();
}

void NotShownNote::addError(const QString& text)
{
    m_errors.add(tessel::shortened(text, kMaxErrorText));
    counted();
}

void NotShownNote::counted()
{
    if (!m_second.isActive())
        m_second.start(kPeriodMs);
}

void NotShownNote::flush()
{
    m_second.stop();
    if (!pending())
        return;
    const QString note = text();
    m_messages = Tally();
    m_errors = Tally();
    m_write(note);
}

QString NotShownNote::text() const
{
    QStringList parts;
    if (m_messages.count > 0) {
        QStringList topics;
        for (const QString& topic : m_messages.named)
            topics << tessel::oneLine(topic);
        if (m_messages.others > 0)
            topics << QStringLiteral("%1 more on other topics").arg(m_messages.others);
        parts << howMany(m_messages.count, QStringLiteral("message")) + QStringLiteral(" on ") + listed(topics);
    }
    if (m_errors.count > 0) {
        QStringList errors;
        for (const QString& error : m_errors.named)
            errors << tessel::oneLine(error);
        QString list = errors.join(QStringLiteral(" | "));
        if (m_errors.others > 0)
            list += QStringLiteral(" and %1 more with other texts").arg(m_errors.others);
        parts << howMany(m_errors.count, QStringLiteral("error")) + QStringLiteral(": ") + list;
    }
    return QStringLiteral("Not shown, as %1 message boxes are open: ").arg(m_openBoxes)
           + parts.join(QStringLiteral("; "));
}
