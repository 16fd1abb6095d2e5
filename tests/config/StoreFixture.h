/*
 * Gives each test a ConfigStore over a fresh temporary folder, with the engine and settings files
 * inside it. The members must keep their order, because each one after dir is built from dir's
 * path.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ConfigStore.h"
#include "QtPrinters.h"
#include "TestFiles.h"

namespace tessel::test {

// A store in a folder of its own.
class StoreFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    const QString folder = dir.path() + u'/';
    const QString engineFile = folder + "brdtessel.conf";
    const QString settingsFile = folder + "brdtesselSettings.conf";
    ConfigStore store{folder, engineFile, settingsFile};
};

} // namespace tessel::test
