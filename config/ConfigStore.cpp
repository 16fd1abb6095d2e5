#include "ConfigStore.h"

#include "BucketName.h"
#include "DurableRename.h"
#include "Error.h"
#include "IniFile.h"
#include "TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <utility>

namespace tessel {

namespace {

const QString kSettings = QStringLiteral("Settings");

// The base names of the engine configuration file and of the application
// settings file: a bucket of such a name would have one of them as its own file.
const std::array<QString, 2> kSharedFileBaseNames = {QStringLiteral("brdtessel"),
                                                     QStringLiteral("brdtesselSettings")};

struct MovedKey {
    QString name;
    QString readDefault;
};

// The bucket settings that older layouts kept in the bucket's section of the
// engine configuration file, in the order in which they move.
const std::array<MovedKey, 9> kBucketKeys = {{
    {QStringLiteral("autoActivate"), QStringLiteral("false")},
    {QStringLiteral("mountpoint"), QString()},
    {QStringLiteral("bucketid"), QString()},
    {QStringLiteral("mountNetwork"), QStringLiteral("false")},
    {QStringLiteral("useDefaultCacheLocation"), QStringLiteral("true")},
    {QStringLiteral("cacheLocation"), QStringLiteral("default")},
    {QStringLiteral("useCache"), QStringLiteral("true")},
    {QStringLiteral("clearCacheNextStartup"), QStringLiteral("false")},
    {QStringLiteral("quotaExceeded"), QStringLiteral("false")},
}};

// The engine configuration file's section "Settings", whatever the case of
// its ASCII letters, is no bucket.
bool isSettingsSection(const QString& name)
{
    const QLatin1String settings("settings");
    if (name.size() != settings.size())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char16_t c = name.at(i).unicode();
        if (c >= u'A' && c <= u'Z')
            c += u'a' - u'A';
        if (c != char16_t(settings.at(i).unicode()))
            return false;
    }
    return true;
}

Error reservedNameError(const QString& bucketName)
{
    if (!isSafeBucketName(bucketName))
        return Error(QStringLiteral("The bucket name \"%1\" cannot be a file name.").arg(bucketName));
    return Error(QStringLiteral("The bucket name \"%1\" is reserved.").arg(bucketName));
}

bool sameFileName(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// True when the folder holds an entry of this name, compared without regard to case.
bool existsIgnoringCase(const QString& fileName)
{
    const QFileInfo info(fileName);
    const QStringList entries = info.dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                     | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (sameFileName(entry, info.fileName()))
            return true;
    }
    return false;
}

} // namespace

ConfigStore::ConfigStore(QString appDataFolder, QString configFile, QString settingsFile)
    : m_appDataFolder(std::move(appDataFolder)),
      m_configFile(std::move(configFile)),
      m_settingsFile(std::move(settingsFile))
{
}

void ConfigStore::secureDataFolder()
{
    const auto lock = textfile::lockFiles();
    QFile::setPermissions(m_appDataFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    textfile::removeLeftoverTemporaries(m_appDataFolder);
}

QString ConfigStore::bucketFile(const QString& bucketName) const
{
    return m_appDataFolder + bucketName + QStringLiteral(".conf");
}

bool ConfigStore::hasOwnFile(const QString& bucketName) const
{
    if (sharesFile(bucketName))
        return false;
    const auto lock = textfile::lockFiles();
    return QFile::exists(bucketFile(bucketName));
}

bool ConfigStore::isReservedBucketName(const QString& bucketName)
{
    for (const QString& baseName : kSharedFileBaseNames) {
        if (sameFileName(bucketName, baseName))
            return true;
    }
    return false;
}

bool ConfigStore::sharesFile(const QString& bucketName) const
{
    const QString ownFile = bucketFile(bucketName);
    return !isSafeBucketName(bucketName) || isReservedBucketName(bucketName)
        || sameFileName(ownFile, m_configFile)
        || sameFileName(ownFile, m_settingsFile);
}

QString ConfigStore::getAppValue(const QString& valueName) const
{
    return IniFile(m_settingsFile).ReadString(kSettings, valueName, QString());
}

void ConfigStore::setAppValue(const QString& valueName, const QString& valueData)
{
    IniFile(m_settingsFile).WriteString(kSettings, valueName, valueData);
}

void ConfigStore::setAppValues(const QList<std::pair<QString, QString>>& values)
{
    IniFile(m_settingsFile).WriteStrings(kSettings, values);
}

QString ConfigStore::getBucketValue(const QString& bucketName, const QString& valueName,
                                    bool mainConfigFile) const
{
    if (mainConfigFile)
        return IniFile(m_configFile).ReadString(bucketName, valueName, QString());
    if (sharesFile(bucketName))
        return QString();
    return IniFile(bucketFile(bucketName)).ReadString(kSettings, valueName, QString());
}

void ConfigStore::setBucketValue(const QString& bucketName, const QString& valueName,
                                 const QString& valueData, bool mainConfigFile)
{
    if (mainConfigFile) {
        IniFile(m_configFile).WriteString(bucketName, valueName, valueData);
        return;
    }
    if (sharesFile(bucketName))
        throw reservedNameError(bucketName);
    IniFile(bucketFile(bucketName)).WriteString(kSettings, valueName, valueData);
}

bool ConfigStore::hasEngineSection(const QString& bucketName) const
{
    return IniFile(m_configFile).SectionExists(bucketName);
}

void ConfigStore::discardNewBucket(const QString& bucketName, bool removeOwnFile)
{
    try {
        IniFile(m_configFile).EraseSection(bucketName);
    } catch (const Error&) {
        // The file refused the bucket's keys as well, or never took them.
    }
    const auto lock = textfile::lockFiles();
    // An engine configuration file that held only this bucket goes with it, so
    // that the list stays as it was before the first bucket.
    if (QFileInfo(m_configFile).isFile() && QFileInfo(m_configFile).size() == 0)
        QFile::remove(m_configFile);
    if (removeOwnFile && !sharesFile(bucketName))
        QFile::remove(bucketFile(bucketName));
}

bool ConfigStore::deleteBucket(const QString& bucketName)
{
    IniFile(m_configFile).EraseSection(bucketName);
    IniFile(m_settingsFile).EraseSection(bucketName);
    if (sharesFile(bucketName))
        return true;
    const auto lock = textfile::lockFiles();
    QFile ownFile(bucketFile(bucketName));
    if (!ownFile.remove())
        throw Error(QStringLiteral("Cannot delete file \"%1\": %2")
                        .arg(ownFile.fileName(), ownFile.errorString()));
    return true;
}

bool ConfigStore::renameBucketSection(const QString& oldName, const QString& newName)
{
    if (sharesFile(newName))
        throw reservedNameError(newName);
    const QString oldFile = bucketFile(oldName);
    const QString newFile = bucketFile(newName);
    const auto lock = textfile::lockFiles();
    if (existsIgnoringCase(newFile))
        throw Error(QStringLiteral("A settings file for the bucket \"%1\" exists already.")
                        .arg(newName));

    TextLines text;
    QString errorText;
    if (textfile::read(m_configFile, text, errorText) != textfile::ReadStatus::Read)
        throw Error(QStringLiteral("Cannot open file \"%1\": %2").arg(m_configFile, errorText));
    // Only section lines change: the same bracketed text inside a value (a key
    // of another bucket, say) is data and keeps every byte.
    const QByteArray oldHeader = '[' + oldName.toUtf8() + ']';
    const QByteArray newHeader = '[' + newName.toUtf8() + ']';
    bool sectionRenamed = false;
    for (QByteArray& line : text.lines) {
        // Blanks around a section line are allowed, as the ini reader allows them.
        const QByteArrayView content = QByteArrayView(line).trimmed();
        if (!content.startsWith(oldHeader))
            continue;
        line.replace(content.data() - line.constData(), oldHeader.size(), newHeader);
        sectionRenamed = true;
    }
    if (sectionRenamed && !textfile::write(m_configFile, text, errorText))
        throw Error(QStringLiteral("Cannot create file \"%1\": %2").arg(m_configFile, errorText));

    // The own file follows the section; a bucket whose section line is not
    // written exactly so keeps its name, and so its file.
    if (!sectionRenamed || sharesFile(oldName) || !QFileInfo::exists(oldFile))
        return true;
    if (!renameDurably(oldFile, newFile, errorText))
        throw Error(QStringLiteral("Cannot rename file \"%1\" to \"%2\": %3").arg(oldFile, newFile, errorText));
    return true;
}

void ConfigStore::migrateApplicationSettings()
{
    if (getAppValue(QStringLiteral("configMigrated")) == u"true")
        return;
    IniFile engineFile(m_configFile);
    IniFile settingsFile(m_settingsFile);
    if (engineFile.SectionExists(kSettings)) {
        for (const QString& key : engineFile.ReadSection(kSettings))
            settingsFile.WriteString(kSettings, key, engineFile.ReadString(kSettings, key, QString()));
        engineFile.EraseSection(kSettings);
    }
    setAppValue(QStringLiteral("configMigrated"), QStringLiteral("true"));
}

void ConfigStore::migrateBucketSettings(const QStringList& configs)
{
    if (getAppValue(QStringLiteral("configMigrated2")) == u"true")
        return;
    IniFile engineFile(m_configFile);
    for (const QString& name : configs) {
        // A bucket that would share a file keeps its keys where they are.
        if (isSettingsSection(name) || sharesFile(name))
            continue;
        IniFile ownFile(bucketFile(name));
        for (const MovedKey& key : kBucketKeys) {
            if (!engineFile.ValueExists(name, key.name))
                continue;
            ownFile.WriteString(kSettings, key.name,
                                engineFile.ReadString(name, key.name, key.readDefault));
            engineFile.DeleteKey(name, key.name);
        }
    }
    setAppValue(QStringLiteral("configMigrated2"), QStringLiteral("true"));
}

QStringList ConfigStore::bucketSections() const
{
    return IniFile(m_configFile).ReadSections();
}

} // namespace tessel
