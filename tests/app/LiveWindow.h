#pragma once

#include "BucketFiles.h"
#include "ConfigStore.h"
#include "FakePlatform.h"
#include "Wait.h"
#include "ProgramMain.h"
#include "RecordingMain.h"
#include "ScriptedBoxes.h"
#include "TestFiles.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>

namespace tessel::test {

// Scripted boxes that can act while an input box is open, as the user's
// program goes on handling events meanwhile.
class BusyBoxes : public ScriptedBoxes {
public:
    std::function<void()> whileInputIsOpen;

    std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                    const QString& value) override
    {
        if (whileInputIsOpen)
            whileInputIsOpen();
        return ScriptedBoxes::inputBox(caption, prompt, value);
    }
};

// Every window of the program, built the way the program builds them, on a
// data folder of their own, with the fake engine installed as the engine
// executable. The engines it starts find their scripts in, and write their
// arguments to, engineDir.
class LiveWindow : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QTemporaryDir engineDir;
    FakePlatform platform{dir.path()};
    BusyBoxes boxes;
    Forms forms;
    RecordingMain* window = nullptr;
    // Whether the desktop has a system tray when the window asks.
    bool trayPresent = true;

    void SetUp() override
    {
        qputenv("FAKE_ENGINE_DIR", engineDir.path().toUtf8());
        forms = createForms(
            [this] {
                auto main = std::make_unique<RecordingMain>(platform, boxes);
                window = main.get();
                return main;
            },
            platform, boxes);
        window->systemTrayAvailable = [this] { return trayPresent; };
        window->store().setAppValue(QStringLiteral("configMigrated2"), QStringLiteral("true"));
        const QString engine = QStringLiteral(TESSEL_FAKE_ENGINE);
        ASSERT_TRUE(QFile::copy(engine, window->AppDataFolder + window->RCCommand))
            << engine.toStdString();
    }

    void TearDown() override
    {
        window->TFrmMain::disconnectAll();
        EXPECT_TRUE(waitForEnginesToEnd(*window));
        qunsetenv("FAKE_ENGINE_DIR");
    }

    // Lists the buckets, each with its own settings file holding these lines.
    void listBuckets(const QList<std::pair<QString, QByteArray>>& buckets,
                     const QByteArray& moreSections = QByteArray())
    {
        writeBucketFiles(*window, buckets, moreSections);
        static_cast<TFrmMain*>(window)->reloadConfiguration();
    }

    // Selects these grid rows (buckets start at row 1), nothing for none.
    void selectRows(const QList<int>& rows)
    {
        QItemSelectionModel* selection = window->RVMain->selectionModel();
        selection->clearSelection();
        for (int row : rows)
            selection->select(window->RVMain->model()->index(row - 1, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Starts the bucket's engine, which reports itself started and then runs
    // until it is stopped.
    void connectEngine(const QString& bucket)
    {
        window->connectBucket(bucket);
        ASSERT_TRUE(waitFor([&] { return window->isBucketConnected(bucket); })) << bucket.toStdString();
    }

    QString file(const QString& name) const { return window->AppDataFolder + name; }
};

} // namespace tessel::test
