#include "DurableRename.h"

#include "win32/System.h"

#include <QDir>
#include <QFileDevice>

#include <io.h>
#include <stdlib.h>

#include <system_error>

namespace tessel {

bool renameDurably(const QString& from, const QString& to, QString& errorText)
{
    const unsigned long error = win32::moveFileWriteThrough(QDir::toNativeSeparators(from).toStdWString(),
                                                            QDir::toNativeSeparators(to).toStdWString());
    if (error != 0) {
        errorText = QString::fromStdString(std::system_category().message(int(error)));
        return false;
    }
    return true;
}

bool syncToDisk(QFileDevice& file, QString& errorText)
{
    if (!file.flush()) {
        errorText = file.errorString();
        return false;
    }
    if (_commit(file.handle()) == 0)
        return true;
    // _commit sets errno to EBADF whatever failed; the system's own code is
    // kept in _doserrno.
    errorText = QString::fromStdString(std::system_category().message(int(_doserrno)));
    return false;
}

} // namespace tessel
