#include "WindowsPlatform.h"

#include "Error.h"
#include "win32/Registry.h"
#include "win32/System.h"

#include <QDir>

namespace tessel {

QString WindowsPlatform::machineGuid()
{
    return QString::fromStdWString(win32::getMachineGuid());
}

QString WindowsPlatform::roamingDataFolder()
{
    return QString::fromStdWString(win32::roamingAppDataFolder());
}

QString WindowsPlatform::tempFolder()
{
    return QString::fromStdWString(win32::tempPath());
}

DiskSpace WindowsPlatform::diskSpace()
{
    const win32::DriveSpace space = win32::currentDriveSpace();
    return {space.free, space.size};
}

DriveType WindowsPlatform::driveType(QChar letter)
{
    return static_cast<DriveType>(win32::driveType(static_cast<wchar_t>(letter.unicode())));
}

QString WindowsPlatform::computerName()
{
    return QString::fromStdWString(win32::getComputerNameFromWindows());
}

bool WindowsPlatform::isDriverInstalled()
{
    try {
        return win32::isWinFspInstalled();
    } catch (const win32::RegistryError& error) {
        throw Error(QString::fromStdWString(error.message()));
    }
}

void WindowsPlatform::openUrl(const QString& url)
{
    win32::shellOpen(url.toStdWString());
}

void WindowsPlatform::openFolder(const QString& path)
{
    win32::openExplorer(QDir::toNativeSeparators(path).toStdWString());
}

bool WindowsPlatform::forceDirectories(const QString& path, QString* reason)
{
    if (win32::forceDirectories(QDir::toNativeSeparators(path).toStdWString()))
        return true;
    if (reason)
        *reason = QStringLiteral("the system refused it");
    return false;
}

} // namespace tessel
