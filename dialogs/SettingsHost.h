#pragma once

#include <QString>

namespace tessel {

// What the bucket settings dialog needs from the main window: the stored
// values, the bucket list and the list load.
class SettingsHost {
public:
    virtual ~SettingsHost() = default;

    // mainConfigFile true: the bucket's section of the engine configuration
    // file; false: the bucket's own settings file. "" when missing.
    virtual QString getBucketValue(const QString& bucketName, const QString& valueName,
                                   bool mainConfigFile) = 0;
    // A refused write to the bucket's own file throws tessel::Error; one to the
    // engine configuration file is dropped.
    virtual void setBucketValue(const QString& bucketName, const QString& valueName,
                                const QString& valueData, bool mainConfigFile) = 0;
    // The position of the name in the bucket list, compared without regard to
    // case; -1 when it is not listed.
    virtual int configsIndexOf(const QString& bucketName) const = 0;
    virtual void reloadConfiguration() = 0;
};

} // namespace tessel
