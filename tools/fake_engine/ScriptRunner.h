#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "StatsServer.h"

class FakeMount;
class QTimer;

// Runs the behaviour script: the commands in the control file, in order, and
// those appended to it later (the file is polled). Only lines that end with a
// line end are taken.
class ScriptRunner : public QObject {
    Q_OBJECT
public:
    ScriptRunner(const QString& controlFile, const QString& bucket, StatsAnswer& answer,
                 FakeMount& mount, QObject* parent = nullptr);

    // Runs what the file holds now and keeps watching it.
    void start();

private:
    void poll();
    void runQueued();
    void execute(const QString& command);
    // One more piece of a line that never ends, at every turn of the loop.
    void writeEndlessly();

    const QString m_controlFile;
    const QString m_bucket;
    StatsAnswer& m_answer;
    FakeMount& m_mount;
    QTimer* m_pollTimer;
    qint64 m_offset = 0;
    QStringList m_queue;
    bool m_sleeping = false;
};
