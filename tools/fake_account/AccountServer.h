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
    void respond(QTcpSocket* socket, const Answer& answer);
    // Sends the bytes one at a time, one every intervalMs, then closes.
    void drip(QTcpSocket* socket, const QByteArray& bytes, int intervalMs);

    AccountScript& m_script;
    QFile m_record;
    QString m_engineFile;
    QTcpServer* m_server;
};
