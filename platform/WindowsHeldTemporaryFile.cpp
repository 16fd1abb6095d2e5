#include "HeldTemporaryFile.h"

#include "DurableRename.h"

#include <QFileInfo>

// The hold is the open file itself: the file class opens files without
// sharing their deletion, so no other process can remove a file while this
// one has it open.

namespace tessel {

bool HeldTemporaryFile::hold(QFile&)
{
    return true;
}

void HeldTemporaryFile::removeUnheld(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (info.isSymLink() || info.isJunction() || !info.isFile())
        return;
    QFile::remove(fileName);
}

bool HeldTemporaryFile::takeTargetName(QString& errorText)
{
    // An open file cannot be moved either, so it is closed first: a removal
    // of leftovers in another process that comes in between makes the move
    // fail.
    m_file.close();
    if (!renameDurably(m_file.fileName(), m_target, errorText))
        return false;
    m_tookName = true;
    return true;
}

} // namespace tessel
