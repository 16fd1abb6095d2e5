#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

// Counts the messages and errors of the notification channel that no box
// showed, and says so in one note a second at most: the first one not shown
// starts the second, and the note is written when that second ends. The note
// names the first few topics (and error texts) it met and counts the rest, so
// that a broker that sends each message on a topic of its own cannot make it
// long.
class NotShownNote : public QObject {
public:
    // The time the counted messages wait for their note.
    static constexpr int kPeriodMs = 1000;
    // How many different topics, and error texts, a note names.
    static constexpr int kNamed = 3;
    // The longest topic a note names in full.
    static constexpr qsizetype kMaxTopic = 64;
    // The longest error text a note holds in full.
    static constexpr qsizetype kMaxErrorText = 1000;

    // write gets each note's text, after the time stamp and " - ".
    NotShownNote(int openBoxes, std::function<void(const QString&)> write, QObject* parent = nullptr);

    void addMessage(const QString& topic);
    void addError(const QString& text);
    // Writes the note of the second that runs, if any, at once.
    void flush();
    bool pending() const { return m_messages.count + m_errors.count > 0; }

private:
    // Things of one kind: how many, the first different names, and how many
    // bore other names.
    struct Tally {
        qint64 count = 0;
        QStringList named;
        qint64 others = 0;
        void add(const QString& name);
    };

    void counted();
    QString text() const;

    int m_openBoxes;
    std::function<void(const QString&)> m_write;
    Tally m_messages;
    Tally m_errors;
    QTimer m_second;
};
