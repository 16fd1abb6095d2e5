#pragma once

#include "TFrmMain.h"

#include <QDir>
#include <QStringList>

namespace tessel::test {

// The main window with the steps of later parts replaced by recorders, so
// that tests see which steps ran, in which order.
class RecordingMain : public TFrmMain {
public:
    using TFrmMain::TFrmMain;

    QStringList steps;
    bool engineArrives = true;
    bool online = true;
    // Where uploadStatistics looked for the data folder, and whether it was there.
    bool dataFolderExistedAtStatistics = false;
    QString dataFolderToWatch;

protected:
    bool uploadStatistics() override
    {
        steps << QStringLiteral("uploadStatistics");
        dataFolderExistedAtStatistics = QDir(dataFolderToWatch).exists();
        return true;
    }
    void checkSession() override { steps << QStringLiteral("checkSession"); }
    void openNotificationChannel() override { steps << QStringLiteral("openNotificationChannel"); }
    bool downloadEngine() override
    {
        steps << QStringLiteral("downloadEngine");
        return engineArrives;
    }
    bool checkConnectivity() override
    {
        steps << QStringLiteral("checkConnectivity");
        return online;
    }
    void reloadConfiguration() override
    {
        steps << QStringLiteral("reloadConfiguration");
        TFrmMain::reloadConfiguration();
    }
    void disconnectAll() override { steps << QStringLiteral("disconnectAll"); }
};

} // namespace tessel::test
