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
    // A refused write throws tessel::Error, to either file.
    virtual void setBucketValue(const QString& bucketName, const QString& valueName,
                                const QString& valueData, bool mainConfigFile) = 0;
    // The position of the name in the bucket list, compared without regard to
    // case; -1 when it is not listed.
    virtual int configsIndexOf(const QString& bucketName) const = 0;
    // True when the engine configuration file has a section of this name in
    // any case, also one that the list does not show.
    virtual bool hasEngineSection(const QString& bucketName) = 0;
    // True when the bucket's own settings file exists.
    virtual bool hasOwnFile(const QString& bucketName) = 0;
    // Takes back what an unfinished Save of a new bucket wrote: its engine
    // section and, when removeOwnFile is true, its own settings file.
    virtual void discardNewBucket(const QString& bucketName, bool removeOwnFile) = 0;
    virtual void reloadConfiguration() = 0;
};

} // namespace tessel
