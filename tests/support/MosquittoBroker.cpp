/*
 * Runs a mosquitto broker for tests. Set-up makes a certificate, a password file and a
 * configuration in a temporary folder, with an MQTT listener and a WebSockets listener on two
 * reserved loopback ports. start() counts the broker as up only when its log says it runs and both
 * ports accept connections, and a failing first start is retried on freshly reserved ports.
 * Messages are published through mosquitto_pub, or by publishAll as raw MQTT packets over one
 * socket.
 */
#include "MosquittoBroker.h"

#include "RawWebSocketBroker.h"
#include "TestCertificate.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <unistd.h>

namespace tessel::test {

namespace {

// How often a first start is tried, each time on other ports.
constexpr int kStartTries = 5;

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

bool run(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Waits at most 15 seconds; output is read even when the program has not ended.
    const bool ended = process.waitForFinished(15000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // Success needs a normal exit with code 0; a crash or a timeout counts as failure.
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// An MQTT string: its length in two bytes, then its bytes.
QByteArray mqttString(const QByteArray& text)
{
    // The length goes first, high byte first: "MQTT" becomes 00 04 followed by its four bytes. The
    // parentheses make the second char join the byte array instead of being added numerically to
    // the first.
    return char(text.size() >> 8) + (char(text.size() & 0xFF) + text);
}

// Reads until the socket has given these bytes, or fails.
bool awaitBytes(QTcpSocket& socket, const QByteArray& expected, const QDeadlineTimer& deadline)
{
    QByteArray received;
    while (received.size() < expected.size()) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
        // Reads no more than is still expected, so later bytes stay on the socket for the next
        // wait.
        received += socket.read(expected.size() - received.size());
    }
    return received == expected;
}

} // namespace

MosquittoBroker::MosquittoBroker(const QString& userName, const QString& password)
    : m_userName(userName), m_password(password)
{
    // Failures that set no reason of their own, such as an invalid temporary folder or a
    // configuration that could not be written, get this general one.
    if (!setUp() && m_failure.isEmpty())
        m_failure = QStringLiteral("the broker could not be set up");
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

bool MosquittoBroker::installed()
{
    // Each program must be found on the PATH or in /usr/sbin.
    for (const char* program : {"mosquitto", "mosquitto_passwd", "mosquitto_pub", "openssl"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()
            && !QFile::exists(QStringLiteral("/usr/sbin/") + QString::fromLatin1(program)))
            return false;
    return true;
}

bool MosquittoBroker::setUp()
{
    if (!m_dir.isValid())
        return false;
    // The broker may run under a user of its own, which must reach the files.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                            | QFile::ReadGroup | QFile::ExeGroup
                                            | QFile::ReadOther | QFile::ExeOther);
    const TestCertificate certificate = TestCertificate::make(m_dir.path());
    if (!certificate.isValid()) {
        m_failure = QStringLiteral("openssl could not make a certificate");
        return false;
    }
    const QString passwords = m_dir.filePath(QStringLiteral("passwd"));
    QString output;
    // -c creates the password file anew, and -b takes the password from the command line.
    if (!run(QStringLiteral("mosquitto_passwd"),
             {QStringLiteral("-b"), QStringLiteral("-c"), passwords, m_userName, m_password},
             &output)) {
        m_failure = QStringLiteral("mosquitto_passwd failed: ") + output;
        return false;
    }
    // Readable by everyone, like the folder, so a broker running as another user can read it.
    QFile::setPermissions(passwords, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                         | QFile::ReadOther);

    m_certificateFile = certificate.certificateFile;
    m_keyFile = certificate.keyFile;
    m_passwordFile = passwords;
    return configure();
}

bool MosquittoBroker::configure()
{
    // Each call reserves a fresh pair, replacing the earlier reservations.
    m_websocketReservation = std::make_unique<ReservedPort>();
    m_mqttReservation = std::make_unique<ReservedPort>();
    m_websocketPort = m_websocketReservation->port();
    m_mqttPort = m_mqttReservation->port();
    if (m_websocketPort == 0 || m_mqttPort == 0) {
        m_failure = QStringLiteral("no loopback port could be reserved");
        // A zero WebSockets port is what start() takes for a failed set-up.
        m_websocketPort = 0;
        return false;
    }
    QByteArray config;
    config += "per_listener_settings false\n"
              "allow_anonymous false\n"
              "persistence false\n"
              "connection_messages true\n"
              "log_type all\n"
              "log_timestamp false\n";
    // Started as root, the broker would drop to its own user; it may as well
    // stay, the files are the test's.
    if (::geteuid() == 0)
        config += "user root\n";
    config += "password_file " + m_passwordFile.toUtf8() + "\n";
    config += "log_dest file " + m_dir.filePath(QStringLiteral("broker.log")).toUtf8() + "\n";
    // certfile and keyfile come after the WebSockets listener line, so they belong to that
    // listener.
    config += "\nlistener " + QByteArray::number(m_mqttPort) + " 127.0.0.1\nprotocol mqtt\n";
    config += "\nlistener " + QByteArray::number(m_websocketPort)
              + " 127.0.0.1\nprotocol websockets\n";
    config += "certfile " + m_certificateFile.toUtf8() + "\n";
    config += "keyfile " + m_keyFile.toUtf8() + "\n";
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config) != config.size())
        return false;
    return true;
}

bool MosquittoBroker::start()
{
    // Set-up failed: failure() tells why.
    if (m_websocketPort == 0)
        return false;
    // Already running counts as success, and any failure left from an earlier start is cleared.
    if (isRunning()) {
        m_failure.clear();
        return true;
    }
    // Once a client may have been given the ports, they stay.
    for (int tries = m_hasRun ? 1 : kStartTries; tries > 0; --tries) {
        if (startOnce()) {
            m_hasRun = true;
            return true;
        }
        // No reconfiguring after the last attempt, so the reported failure stays that of the last
        // start.
        if (tries > 1 && !configure())
            return false;
    }
    return false;
}

bool MosquittoBroker::startOnce()
{
    m_failure.clear();
    // The log's size before this start, so only text written by this run is searched.
    const qsizetype logged = log().size();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("mosquitto"),
                    {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process.waitForStarted(5000)) {
        m_failure = QStringLiteral("mosquitto did not start: ") + m_process.errorString();
        return false;
    }
    // The broker says it runs once it has opened every listener; a listener
    // that cannot be opened ends it first ("Error: Unable to create websockets
    // listener ..."), while another process may still answer on that port.
    static const QRegularExpression runs(QStringLiteral("^mosquitto version \\S+ running$"),
                                         QRegularExpression::MultilineOption);
    const auto running = [this] {
        // Takes note of an end that has come meanwhile.
        m_process.waitForFinished(0);
        return isRunning();
    };
    const QDeadlineTimer deadline(10000);
    // Polls every 50 ms for up to ten seconds, and stops early once the broker has ended.
    while (running() && !deadline.hasExpired()) {
        if (log().mid(logged).contains(runs) && accepts(m_mqttPort) && accepts(m_websocketPort))
            return true;
        m_process.waitForFinished(50);
    }
    // The failure carries the broker's output and the whole log, and the process is stopped so
    // that a later start begins clean.
    m_failure = QStringLiteral("mosquitto did not come up on ports %1 and %2: ").arg(m_mqttPort).arg(m_websocketPort)
                + QString::fromLocal8Bit(m_process.readAll()) + log();
    stop();
    return false;
}

void MosquittoBroker::stop()
{
    if (!isRunning())
        return;
    // Terminates first and kills only after five seconds without an end.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool MosquittoBroker::publish(const QString& topic, const QString& text)
{
    QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("-p"), QString::number(m_mqttPort),
                          QStringLiteral("-u"), m_userName,
                          QStringLiteral("-P"), m_password,
                          QStringLiteral("-q"), QStringLiteral("0"),
                          QStringLiteral("-t"), topic};
    // An empty text is sent as a zero-length message with -n.
    if (text.isEmpty())
        arguments << QStringLiteral("-n");
    else
        arguments << QStringLiteral("-m") << text;
    return run(QStringLiteral("mosquitto_pub"), arguments);
}

bool MosquittoBroker::publishAll(const QList<Message>& messages) const
{
    // One two-minute deadline covers the connection, every wait and the final write.
    const QDeadlineTimer deadline(120000);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_mqttPort);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    // CONNECT, MQTT 3.1.1, clean session with user name and password, a
    // keep-alive of 60 seconds.
    const QByteArray body = mqttString("MQTT") + QByteArray("\x04\xC2\x00\x3C", 4) + mqttString("burst")
                            + mqttString(m_userName.toUtf8()) + mqttString(m_password.toUtf8());
    socket.write(RawWebSocketBroker::packet(0x10, body));
    // CONNACK with return code 0: the user name and password were accepted.
    if (!awaitBytes(socket, QByteArray("\x20\x02\x00\x00", 4), deadline))
        return false;

    QByteArray burst;
    for (const Message& message : messages)
        burst += RawWebSocketBroker::publishPacket(message.topic, message.payload);
    // PINGREQ: the broker answers it once it has read what came before.
    burst += QByteArray("\xC0\x00", 2);
    socket.write(burst);
    // Waits until every byte has left the socket before awaiting the PINGRESP.
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    if (!awaitBytes(socket, QByteArray("\xD0\x00", 2), deadline))
        return false;
    // DISCONNECT ends the session; success rests on the PINGRESP already received.
    socket.write(QByteArray("\xE0\x00", 2));
    socket.waitForBytesWritten(int(deadline.remainingTime()));
    return true;
}

QString MosquittoBroker::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("broker.log")));
    // Empty until the broker has written its log.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace tessel::test
