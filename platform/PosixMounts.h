#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace tessel::posix {

// One mount of the system's mount table.
struct MountEntry {
    // The mount's identity while it exists; the system may give a later
    // mount the same number once this one is gone.
    int id = -1;
    QString mountPoint;
    QString fsType;
    QString source;
};

// The mounts that a text in the form of /proc/self/mountinfo lists, in its
// order (a mount listed later stands on top of an earlier one at the same
// place).
QList<MountEntry> parseMountInfo(const QByteArray& text);

// This process's mount table; empty when it cannot be read.
QList<MountEntry> readMountTable();

// The mount that stands on top at exactly that absolute path in the table, if
// any.
std::optional<MountEntry> mountAt(const QList<MountEntry>& table, const QString& path);
// The same in this process's mount table, read anew.
std::optional<MountEntry> mountAt(const QString& path);

// True for the file-system types of FUSE mounts.
bool isFuse(const QString& fsType);

} // namespace tessel::posix
