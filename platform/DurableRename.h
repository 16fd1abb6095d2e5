#pragma once

#include <QString>

class QFileDevice;

namespace tessel {

// Renames the file from to the name to in the same folder, replacing a file
// of that name, and returns only once the folder that holds the new name is
// on the disk, so that a power cut afterwards cannot bring the old file back.
// False, with the system's reason in errorText, when the rename fails; the
// files are then as they were. Once the rename has happened, the call counts
// as done even where the folder could not be synced (a file system that
// cannot, a folder that cannot be opened): the new file is in place and
// stays so unless the power fails before the system writes the folder itself.
bool renameDurably(const QString& from, const QString& to, QString& errorText);

// Writes what the open file still buffers and then its data through to the
// disk. False, with the system's reason in errorText, when either fails: the
// file object's own error text would name no error of the sync, or an old one.
bool syncToDisk(QFileDevice& file, QString& errorText);

} // namespace tessel
