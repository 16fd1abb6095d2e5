#pragma once

#include "ConfigStore.h"
#include "Error.h"
#include "FakePlatform.h"
#include "ScriptedBoxes.h"
#include "SettingsHost.h"
#include "TestFiles.h"
#include "TfrmCacheInformation.h"
#include "TfrmProgress.h"
#include "TfrmSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tessel::test {

// The main window's part in the dialog, over a real store: the bucket list is
// set by the test, list loads are counted and can fail, and so can the write
// of one chosen key.
class StoreHost : public SettingsHost {
public:
    explicit StoreHost(ConfigStore& store) : m_store(store) {}

    QString getBucketValue(const QString& bucketName, const QString& valueName,
                           bool mainConfigFile) override
    {
        return m_store.getBucketValue(bucketName, valueName, mainConfigFile);
    }
    void setBucketValue(const QString& bucketName, const QString& valueName,
                        const QString& valueData, bool mainConfigFile) override
    {
        if (valueName == refusedKey)
            throw Error(QStringLiteral("Unable to write to the file of ") + valueName);
        m_store.setBucketValue(bucketName, valueName, valueData, mainConfigFile);
    }
    int configsIndexOf(const QString& bucketName) const override
    {
        for (int i = 0; i < Configs.size(); ++i) {
            if (Configs.at(i).compare(bucketName, Qt::CaseInsensitive) == 0)
                return i;
        }
        return -1;
    }
    bool hasEngineSection(const QString& bucketName) override
    {
        return m_store.hasEngineSection(bucketName);
    }
    bool hasOwnFile(const QString& bucketName) override { return m_store.hasOwnFile(bucketName); }
    void discardNewBucket(const QString& bucketName, bool removeOwnFile) override
    {
        m_store.discardNewBucket(bucketName, removeOwnFile);
    }
    void reloadConfiguration() override
    {
        ++reloads;
        if (!reloadError.isEmpty())
            throw Error(reloadError);
    }

    QStringList Configs;
    int reloads = 0;
    QString reloadError;
    // A write of this key fails as a full disk would.
    QString refusedKey;

private:
    ConfigStore& m_store;
};

// Counts how often a window was shown.
class ShowCounter : public QObject {
public:
    explicit ShowCounter(QWidget* window) { window->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++count;
        return false;
    }
};

// The lines of a text file, without line ends.
inline QStringList fileLines(const QString& fileName)
{
    QStringList lines = QString::fromUtf8(readBytes(fileName)).split(u'\n');
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The "key=value" lines of one section of an ini file, in file order.
inline QStringList sectionLines(const QString& fileName, const QString& section)
{
    QStringList result;
    bool inside = false;
    for (const QString& line : fileLines(fileName)) {
        if (line.startsWith(u'['))
            inside = line == u'[' + section + u']';
        else if (inside && !line.isEmpty())
            result << line;
    }
    return result;
}

// The three windows over a real store in a folder of their own. The platform
// has drive letters E: to Z:, all free, and file names that ignore case,
// unless a fixture changes that before the windows are made. The
// cache-information window is answered with "I Understand" whenever it shows.
class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform.ignoreCase = true;
        makeWindows();
    }

    void makeWindows()
    {
        dialog = std::make_unique<TfrmSettings>(platform, boxes);
        progress = std::make_unique<TfrmProgress>();
        cacheInformation = std::make_unique<TfrmCacheInformation>();
        dialog->attach(&host, progress.get(), cacheInformation.get());
        progressShows = std::make_unique<ShowCounter>(progress.get());

        QObject::connect(&cacheAnswer, &QTimer::timeout, [this] {
            QWidget* top = QApplication::activeModalWidget();
            if (!top || top->objectName() != u"frmCacheInformation")
                return;
            cacheShownOverDialog << dialog->isVisible();
            top->findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
        });
        cacheAnswer.start(1);
    }

    template <class T>
    T* control(const char* name)
    {
        T* found = dialog->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Opens the dialog with `open`, runs `whileOpen` once it is the modal
    // window on top, then cancels it when it is still open. Returns true when
    // it was still open after `whileOpen`.
    bool drive(const std::function<void()>& open, const std::function<void()>& whileOpen)
    {
        bool shown = false;
        bool leftOpen = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget() != dialog.get())
                return;
            watch.stop();
            shown = true;
            whileOpen();
            leftOpen = dialog->isVisible();
            if (leftOpen)
                control<QPushButton>("btnCancel")->click();
        });
        watch.start(1);
        open();
        EXPECT_TRUE(shown) << "the dialog was not shown";
        return leftOpen;
    }

    bool driveAdd(const std::function<void()>& whileOpen)
    {
        return drive([this] { dialog->addBucket(); }, whileOpen);
    }
    bool driveEdit(const QString& bucketName, const std::function<void()>& whileOpen)
    {
        return drive([&] { dialog->editBucket(bucketName); }, whileOpen);
    }

    void clickSave() { control<QPushButton>("btnSave")->click(); }

    QString engineValue(const QString& bucket, const char* key)
    {
        return store.getBucketValue(bucket, QLatin1String(key), true);
    }
    QString ownValue(const QString& bucket, const char* key)
    {
        return store.getBucketValue(bucket, QLatin1String(key), false);
    }
    // A listed bucket with its engine section and its own file.
    void storeBucket(const QString& name, const QList<std::pair<QString, QString>>& engine,
                     const QList<std::pair<QString, QString>>& own)
    {
        for (const auto& [key, value] : engine)
            store.setBucketValue(name, key, value, true);
        for (const auto& [key, value] : own)
            store.setBucketValue(name, key, value, false);
        host.Configs << name;
    }

    QTemporaryDir dir;
    const QString folder = dir.path() + u'/';
    const QString engineFile = folder + "brdtessel.conf";
    const QString settingsFile = folder + "brdtesselSettings.conf";
    ConfigStore store{folder, engineFile, settingsFile};
    FakePlatform platform{dir.path() + "/system"};
    ScriptedBoxes boxes;
    StoreHost host{store};
    QTimer cacheAnswer;
    // One entry per showing of the cache-information window: whether the
    // dialog was visible at that moment.
    QList<bool> cacheShownOverDialog;
    std::unique_ptr<TfrmSettings> dialog;
    std::unique_ptr<TfrmProgress> progress;
    std::unique_ptr<TfrmCacheInformation> cacheInformation;
    std::unique_ptr<ShowCounter> progressShows;
};

} // namespace tessel::test
