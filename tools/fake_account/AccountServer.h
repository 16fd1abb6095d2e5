#pragma once

#include "AccountScript.h"
#include "HttpExchange.h"

#include <QFile>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// The fake service on 127.0.0.1: every request is recorded, then answered from
// the script or, where the script says nothing, by the default answers. One
// request per connection.
class AccountServer : public QObject {
    Q_OBJECT
public:
    AccountServer(AccountScript& script, QString recordFile, QString engineFile,
                  QObject* parent = nullptr);

    // Returns the reason on failure.
    QString listen(quint16 port);
    quint16 port() const;

private:
    void accept();
    void read(QTcpSocket* socket);
    void record(const HttpExchange& exchange);
    Answer defaultAnswer(const HttpExchange& exchange) const;
    // The rest of a reply on its way.
    struct Sending {
        QByteArray bytes;
        qsizetype sent = 0;
        // From here on, one byte every dripMs.
        qsizetype dripFrom = 0;
        int dripMs = 0;
        // Here the reply stops for pauseMs; -1: nowhere.
        qsizetype pauseAt = -1;
        int pauseMs = 0;
        // Ends with a reset instead of a close.
        bool cut = false;
    };
    void respond(QTcpSocket* socket, const Answer& answer);
    // Sends what may go now and comes back for the rest; closes at the end.
    void send(QTcpSocket* socket, Sending sending);
    // Keeps the socket fed with body bytes.
    static void flood(QTcpSocket* socket);

    AccountScript& m_script;
    QFile m_record;
    QString m_engineFile;
    QTcpServer* m_server;
};
