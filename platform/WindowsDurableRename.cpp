#include "DurableRename.h"

#include "win32/System.h"

#include <QDir>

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

} // namespace tessel
