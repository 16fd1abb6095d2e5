#pragma once

#include <QChar>
#include <QString>

namespace tessel {

// The characters a bucket name may hold: "0" to "9", "_" and "a" to "z".
bool isBucketNameChar(QChar c);
// The name with every character that a bucket name may not hold replaced by
// "_"; the length stays.
QString cleanBucketName(const QString& name);

} // namespace tessel
