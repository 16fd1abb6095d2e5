#pragma once

#include <QChar>
#include <QString>

namespace tessel {

// The characters a bucket name may hold: "0" to "9", "_" and "a" to "z".
bool isBucketNameChar(QChar c);
// The name with every character that a bucket name may not hold replaced by
// "_"; the length stays.
QString cleanBucketName(const QString& name);
// False for a name that cannot safely be a file name in the data folder or the
// engine's name of a remote: one holding "/", a backslash, "..", ":" or a
// control character, or beginning with "-". Such a name never comes from the bucket
// settings dialog; a hand-edited engine configuration file may hold it.
bool isSafeBucketName(const QString& name);
// False for a bucket ID that the engine could take for something else: one
// holding a blank, a quote or a control character, or beginning with "-".
bool isSafeBucketId(const QString& id);

} // namespace tessel
