#pragma once

#include <QDir>
#include <QFile>
#include <QString>

// While a fake engine's mount stands, its mount folder holds this file with the
// engine's process id. An engine that ends without unmounting leaves it behind:
// the folder then stands for a dead mount, and the next engine that mounts
// there fails with "directory already mounted" until the mount is detached.
namespace fake_engine {

inline QString mountMarker(const QString& mountPoint)
{
    return QDir(mountPoint).filePath(QStringLiteral(".fake_engine_mount"));
}

// The process id the marker holds; 0 when there is no marker.
inline qint64 mountMarkerPid(const QString& mountPoint)
{
    QFile file(mountMarker(mountPoint));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

} // namespace fake_engine
