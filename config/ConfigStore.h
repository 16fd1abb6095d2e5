#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace tessel {

// The program's configuration files in its data folder: the engine
// configuration file (one section per bucket, read by the engine too), the
// application settings file (section "Settings") and one settings file per
// bucket (section "Settings"). Nothing is kept in memory: every call reads or
// writes its file at once. Calls may come from any thread; file access is
// serialised and every write replaces its file atomically.
class ConfigStore {
public:
    // appDataFolder ends with the path delimiter; configFile and settingsFile
    // are full names inside it.
    ConfigStore(QString appDataFolder, QString configFile, QString settingsFile);

    const QString& appDataFolder() const { return m_appDataFolder; }
    // Makes the data folder private to the user (an older one may be open to
    // others) and removes the temporary files of writes that a crash cut
    // short. Runs at start, before the first access.
    void secureDataFolder();
    const QString& configFile() const { return m_configFile; }
    const QString& settingsFile() const { return m_settingsFile; }
    // The full name of a bucket's own settings file.
    QString bucketFile(const QString& bucketName) const;
    // True when the bucket's own settings file exists (never for a name whose
    // own file would be one of the shared files or lie outside the data folder).
    bool hasOwnFile(const QString& bucketName) const;
    // True when a bucket of this name would share a file with the engine
    // configuration or the application settings.
    static bool isReservedBucketName(const QString& bucketName);

    // Section "Settings" of the application settings file; "" when missing.
    QString getAppValue(const QString& valueName) const;
    // Throws Error("Unable to write to <file>") when the write is refused.
    void setAppValue(const QString& valueName, const QString& valueData);
    // Several values, as name and data, in one replacement of the file: a
    // crash leaves either all of them or none written.
    void setAppValues(const QList<std::pair<QString, QString>>& values);

    // mainConfigFile true: section bucketName of the engine configuration file;
    // false: section "Settings" of the bucket's own settings file.
    QString getBucketValue(const QString& bucketName, const QString& valueName,
                           bool mainConfigFile) const;
    // A refused write throws Error("Unable to write to <file>"), to either file.
    void setBucketValue(const QString& bucketName, const QString& valueName,
                        const QString& valueData, bool mainConfigFile);
    // True when the engine configuration file has a section of this name,
    // compared without regard to case, whether the list shows it or not.
    bool hasEngineSection(const QString& bucketName) const;
    // Takes back what an unfinished Save of a new bucket wrote: the bucket's
    // section of the engine configuration file (and the file, when nothing
    // else is left in it) and, when removeOwnFile is true, its own settings
    // file. Failures are dropped: the error that ended the Save is the one to
    // report.
    void discardNewBucket(const QString& bucketName, bool removeOwnFile);

    bool deleteBucket(const QString& bucketName);
    bool renameBucketSection(const QString& oldName, const QString& newName);

    // Moves application settings out of the engine configuration file; does
    // nothing once "configMigrated" is "true". Throws on failure.
    void migrateApplicationSettings();
    // Moves each listed bucket's own settings out of its section of the engine
    // configuration file; does nothing once "configMigrated2" is "true".
    void migrateBucketSettings(const QStringList& configs);

    // The section names of the engine configuration file in file order (only
    // sections that hold a key).
    QStringList bucketSections() const;

private:
    // True when the bucket's own file would be the engine configuration file
    // or the application settings file, or when the name cannot safely be a
    // file name: such a bucket has no own file to read, write or delete.
    bool sharesFile(const QString& bucketName) const;

    QString m_appDataFolder;
    QString m_configFile;
    QString m_settingsFile;
};

// Upper-case hexadecimal form of the bytes: "abc" gives "616263".
QString stringToHex(const QByteArray& bytes);
// The bytes of a hexadecimal form; an odd last character is ignored and the
// conversion stops at the first pair that is not two hexadecimal digits.
QByteArray hexToString(const QString& hex);

} // namespace tessel
