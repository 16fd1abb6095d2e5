#include "DurableRename.h"

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace tessel {

bool renameDurably(const QString& from, const QString& to, QString& errorText)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        errorText = QString::fromStdString(std::generic_category().message(errno));
        return false;
    }
    // The new name is an entry of the folder: only the folder's own sync
    // writes it to the disk.
    const int folder = ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

bool syncToDisk(QFileDevice& file, QString& errorText)
{
    if (!file.flush()) {
        errorText = file.errorString();
        return false;
    }
    if (::fsync(file.handle()) == 0)
        return true;
    errorText = QString::fromStdString(std::generic_category().message(errno));
    return false;
}

} // namespace tessel
