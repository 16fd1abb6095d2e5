#pragma once

#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// How /vfs/stats answers; the script changes it while the engine runs.
struct StatsAnswer {
    enum class Mode { Counters, Status, Hang, NoDiskCache };
    Mode mode = Mode::Counters;
    int uploadsInProgress = 0;
    int uploadsQueued = 0;
    int status = 200;
};

// The remote-control interface: HTTP on localhost, one request per connection.
// With a record file, every complete request is appended to it as one line
// "<method> <path> <body>" before it is answered.
class StatsServer : public QObject {
    Q_OBJECT
public:
    StatsServer(const QString& remote, const StatsAnswer& answer, QString recordFile = QString(),
                QObject* parent = nullptr);

    // Listens on 127.0.0.1 and, where the system has it, ::1. Returns the
    // reason on failure.
    QString listen(quint16 port);

private:
    void accept(QTcpServer* server);
    void handle(QTcpSocket* socket);

    void record(const QList<QByteArray>& requestLine, const QByteArray& body);

    const QString m_remote;
    const StatsAnswer& m_answer;
    const QString m_recordFile;
};
