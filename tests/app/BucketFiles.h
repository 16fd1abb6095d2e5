#pragma once

#include "EngineProcess.h"
#include "Error.h"
#include "TFrmMain.h"
#include "TestFiles.h"
#include "Wait.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

namespace tessel::test {

// Writes the engine configuration file with one section per bucket, in order,
// followed by moreSections, and each bucket's own settings file holding its lines.
inline void writeBucketFiles(const TFrmMain& window,
                             const QList<std::pair<QString, QByteArray>>& buckets,
                             const QByteArray& moreSections = QByteArray())
{
    QByteArray engineFile;
    for (const auto& [name, keys] : buckets) {
        engineFile += "[" + name.toUtf8() + "]\r\ntype=s3\r\n";
        writeBytes(window.AppDataFolder + name + QStringLiteral(".conf"), "[Settings]\r\n" + keys);
    }
    writeBytes(window.ConfigFile, engineFile + moreSections);
}

// The record of the named bucket.
inline TMount& recordOf(TFrmMain& window, const QString& name)
{
    for (TMount& record : window.mounts) {
        if (record.mountName == name)
            return record;
    }
    throw Error(QStringLiteral("no record ") + name);
}

// Waits until no engine of the window's records runs any more and every
// end has been handled.
inline bool waitForEnginesToEnd(const TFrmMain& window)
{
    return waitFor([&window] {
        for (const TMount& record : window.mounts) {
            if ((record.process && record.process->IsRunning()) || window.isBucketConnected(record.mountName))
                return false;
        }
        return true;
    });
}

} // namespace tessel::test
