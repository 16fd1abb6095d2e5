#include "MosquittoBroker.h"

#include "TestCertificate.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <tuple>
#include <unistd.h>

namespace tessel::test {

namespace {

// Two ports that were free a moment ago.
std::pair<quint16, quint16> freePorts()
{
    QTcpServer first;
    QTcpServer second;
    first.listen(QHostAddress::LocalHost, 0);
    second.listen(QHostAddress::LocalHost, 0);
    return {first.serverPort(), second.serverPort()};
}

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
    const bool ended = process.waitForFinished(15000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

MosquittoBroker::MosquittoBroker(const QString& userName, const QString& password)
    : m_userName(userName), m_password(password)
{
    if (!setUp() && m_failure.isEmpty())
        m_failure = QStringLiteral("the broker could not be set up");
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
}

bool MosquittoBroker::installed()
{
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
    if (!run(QStringLiteral("mosquitto_passwd"),
             {QStringLiteral("-b"), QStringLiteral("-c"), passwords, m_userName, m_password},
             &output)) {
        m_failure = QStringLiteral("mosquitto_passwd failed: ") + output;
        return false;
    }
    QFile::setPermissions(passwords, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                         | QFile::ReadOther);

    std::tie(m_websocketPort, m_mqttPort) = freePorts();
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
    config += "password_file " + passwords.toUtf8() + "\n";
    config += "log_dest file " + m_dir.filePath(QStringLiteral("broker.log")).toUtf8() + "\n";
    config += "\nlistener " + QByteArray::number(m_mqttPort) + " 127.0.0.1\nprotocol mqtt\n";
    config += "\nlistener " + QByteArray::number(m_websocketPort)
              + " 127.0.0.1\nprotocol websockets\n";
    config += "certfile " + certificate.certificateFile.toUtf8() + "\n";
    config += "keyfile " + certificate.keyFile.toUtf8() + "\n";
    QFile file(m_dir.filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return false;
    return true;
}

bool MosquittoBroker::start()
{
    // Set-up failed: failure() tells why.
    if (m_websocketPort == 0)
        return false;
    m_failure.clear();
    if (isRunning())
        return true;
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(QStringLiteral("mosquitto"),
                    {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process.waitForStarted(5000)) {
        m_failure = QStringLiteral("mosquitto did not start: ") + m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_process.state() == QProcess::NotRunning)
            break;
        if (accepts(m_mqttPort) && accepts(m_websocketPort))
            return true;
        QThread::msleep(50);
    }
    m_failure = QStringLiteral("mosquitto did not come up: ")
                + QString::fromLocal8Bit(m_process.readAll()) + log();
    stop();
    return false;
}

void MosquittoBroker::stop()
{
    if (!isRunning())
        return;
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
    if (text.isEmpty())
        arguments << QStringLiteral("-n");
    else
        arguments << QStringLiteral("-m") << text;
    return run(QStringLiteral("mosquitto_pub"), arguments);
}

QString MosquittoBroker::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("broker.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace tessel::test
