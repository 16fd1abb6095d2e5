#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tessel {

// What the engine's mount options are made of.
struct MountOptions {
    QString configFile;
    QString bucketName;
    // One remote-control port for each of the bucket's records whose engine
    // does not run.
    QList<qint32> rcPorts;
    QString cacheDir;
    bool networkMode = false;
    // Full write cache ("writes") instead of the minimal one.
    bool cacheWrites = false;
};

// Arguments for the engine, exactly as it gets them, and the same as text, the
// way the command line shows them.
struct EngineArguments {
    QString text;
    QStringList list;
};

// The mount options. Their text is the option string: each option preceded by
// one blank, paths in double quotes.
EngineArguments mountOptions(const MountOptions& options);

// "mount <bucket>:<id> "<target>"<options>".
EngineArguments mountCommand(const QString& bucketName, const QString& bucketId,
                             const QString& target, const EngineArguments& options);

} // namespace tessel
