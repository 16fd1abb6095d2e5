#pragma once

#include <QString>

namespace tessel {

// What a line of engine output reports, tested in this order.
enum class EngineLine {
    Started,  // the service has been started: the mount stands
    Stopped,  // the service has been stopped
    Progress, // transfer statistics with a percentage
    Quota,    // the service refuses uploads: the bucket's quota is exceeded
    Idle,     // the statistics line of an engine with nothing to do
    Other,
};

EngineLine classifyEngineLine(const QString& line);

// The percentage of a progress line: the digits among the four characters
// before the first "%", up to a comma; 0 when there are none.
int progressPercent(const QString& line);

// The popup shown when a bucket was stopped for its exceeded quota; the
// bucket's name shows as written, whatever characters it holds.
QString quotaPopupText(const QString& bucketName);

} // namespace tessel
