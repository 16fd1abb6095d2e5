#pragma once

#include <QFile>
#include <QString>

namespace tessel {

// A new file written beside its target under a temporary name (the target's
// name, a mark and six random letters or digits) that takes the target's name
// only once it is whole. This process holds the file while it writes it, so
// that removeLeftovers() in another process (another desktop session of the
// same user, starting meanwhile) leaves it alone; a process lets go of its
// holds however it ends, a kill included.
class HeldTemporaryFile {
public:
    HeldTemporaryFile(const QString& target, const QString& mark);
    // Removes the file unless it took the target's name.
    ~HeldTemporaryFile();
    HeldTemporaryFile(const HeldTemporaryFile&) = delete;
    HeldTemporaryFile& operator=(const HeldTemporaryFile&) = delete;

    // Creates the file, held and unbuffered, with the permissions. False, with
    // the system's reason in errorText, when it cannot be created.
    bool open(QFileDevice::Permissions permissions, QString& errorText);
    // The open file, to write and sync.
    QFile& file() { return m_file; }
    // Gives the file the target's name, replacing a file of that name, as
    // renameDurably() does, and closes it; the file stays held until it bears
    // the new name. False, with the system's reason in errorText, when the
    // rename fails; the file is then removed at destruction.
    bool takeTargetName(QString& errorText);

    // Removes from the target's folder the files under the target's temporary
    // names that no process holds: what writes that were killed left. Only
    // regular files go; a link (not followed), a folder or a FIFO stays, and
    // so does every file where the file system cannot tell whether it is held.
    static void removeLeftovers(const QString& target, const QString& mark);

private:
    // Takes the hold of the new, open file; false when another process's
    // removeLeftovers() got there first: it holds the file or has removed it.
    // Where the file system keeps no holds the file counts as held, since no
    // removeLeftovers() removes anything there.
    static bool hold(QFile& file);
    // Removes the file when it is a regular file that no process holds.
    static void removeUnheld(const QString& fileName);

    QString m_target;
    QString m_mark;
    QFile m_file;
    // The file was made by this object and is its to remove.
    bool m_created = false;
    bool m_tookName = false;
};

} // namespace tessel
