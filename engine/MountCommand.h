#pragma once

#include <QList>
#include <QString>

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

// The option string of the mount command; each option is preceded by one blank.
QString mountOptionString(const MountOptions& options);

// "mount <bucket>:<id> "<target>"<options>".
QString mountCommand(const QString& bucketName, const QString& bucketId, const QString& target,
                     const QString& optionString);

} // namespace tessel
