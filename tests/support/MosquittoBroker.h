#pragma once

#include "ReservedPort.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace tessel::test {

// A mosquitto broker of the test's own on loopback: a WebSocket listener under
// TLS (certificate made when the broker is set up) and a plain MQTT listener,
// each on a free port, one user with a password, everything logged to a file.
// The ports are reserved for the broker's lifetime (see ReservedPort) and stay
// the same from one start to the next, so that a client finds the broker again
// after a restart. Stopped when destroyed.
//
// By hand, from a build folder (inside the network namespace of the tests):
//   mosquitto -c <folder>/mosquitto.conf
// with the folder that folder() names; setUpOnly() writes it without starting.
class MosquittoBroker {
public:
    // Sets up certificate, password file and configuration; starts nothing.
    explicit MosquittoBroker(const QString& userName = QStringLiteral("brdtessel"),
                             const QString& password = QStringLiteral("Secret4Tests0nly7Broker9"));
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // True when the mosquitto programs are installed.
    static bool installed();
    // Why the set-up or the last start failed; empty when nothing failed.
    const QString& failure() const { return m_failure; }

    // Starts the broker and returns once both listeners take connections;
    // false (see failure()) when it did not come up within ten seconds. Until
    // the broker has run once, a broker that cannot open its listeners is
    // started again on other ports, a few times.
    bool start();
    // Stops the broker and waits for its end.
    void stop();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

    QString folder() const { return m_dir.path(); }
    quint16 websocketPort() const { return m_websocketPort; }
    quint16 mqttPort() const { return m_mqttPort; }
    const QString& userName() const { return m_userName; }
    const QString& password() const { return m_password; }

    // Publishes one message through the plain listener as the broker's user,
    // at quality of service 0; an empty text goes as an empty payload.
    bool publish(const QString& topic, const QString& text);
    // A message to publish: its topic and its payload.
    struct Message {
        QByteArray topic;
        QByteArray payload;
    };
    // Publishes the messages in their order through one connection to the
    // plain listener as the broker's user, at quality of service 0, written
    // all at once; true when the broker has taken every one of them (it has
    // answered a ping sent after them). Blocks; may run on any thread.
    bool publishAll(const QList<Message>& messages) const;
    // Everything the broker has logged so far.
    QString log() const;

private:
    bool setUp();
    // Reserves two other ports and writes the configuration for them.
    bool configure();
    bool startOnce();

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_userName;
    QString m_password;
    QString m_certificateFile;
    QString m_keyFile;
    QString m_passwordFile;
    std::unique_ptr<ReservedPort> m_websocketReservation;
    std::unique_ptr<ReservedPort> m_mqttReservation;
    quint16 m_websocketPort = 0;
    quint16 m_mqttPort = 0;
    bool m_hasRun = false;
    QString m_failure;
};

} // namespace tessel::test
