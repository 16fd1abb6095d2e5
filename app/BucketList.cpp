// The main window's bucket list: the list load, the mount records and the
// grid, and the way into the bucket settings dialog.

#include "TFrmMain.h"

#include "BucketName.h"
#include "ConfigStore.h"
#include "Platform.h"
#include "Text.h"
#include "TfrmSettings.h"

#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>

namespace {

const QString kNotConnected = QStringLiteral("Not connected");
const QString kConnected = QStringLiteral("Connected");

// Holds the grid's painting back until the rows are rewritten, also when an
// error ends the rewrite.
class PaintingSuspended {
public:
    explicit PaintingSuspended(QWidget* widget) : m_widget(widget)
    {
        m_widget->setUpdatesEnabled(false);
    }
    ~PaintingSuspended() { m_widget->setUpdatesEnabled(true); }
    PaintingSuspended(const PaintingSuspended&) = delete;
    PaintingSuspended& operator=(const PaintingSuspended&) = delete;

private:
    QWidget* m_widget;
};

} // namespace

QString TFrmMain::getBucketValue(const QString& bucketName, const QString& valueName,
                                 bool mainConfigFile)
{
    return store().getBucketValue(bucketName, valueName, mainConfigFile);
}

void TFrmMain::setBucketValue(const QString& bucketName, const QString& valueName,
                              const QString& valueData, bool mainConfigFile)
{
    store().setBucketValue(bucketName, valueName, valueData, mainConfigFile);
}

int TFrmMain::configsIndexOf(const QString& bucketName) const
{
    for (qsizetype i = 0; i < Configs.size(); ++i) {
        if (Configs[i].compare(bucketName, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

bool TFrmMain::hasEngineSection(const QString& bucketName)
{
    return store().hasEngineSection(bucketName);
}

bool TFrmMain::hasOwnFile(const QString& bucketName)
{
    return store().hasOwnFile(bucketName);
}

void TFrmMain::discardNewBucket(const QString& bucketName, bool removeOwnFile)
{
    store().discardNewBucket(bucketName, removeOwnFile);
}

// The sections of the engine configuration file that are buckets, in file
// order. Runs the move of the buckets' own settings once, on every section
// whose name can be a file name (the store skips the others).
QStringList TFrmMain::listedBuckets()
{
    QStringList names = store().bucketSections();
    if (store().getAppValue(QStringLiteral("configMigrated2")) != u"true")
        store().migrateBucketSettings(names);
    for (qsizetype i = names.size() - 1; i >= 0; --i) {
        const QString& name = names[i];
        if (!tessel::isSafeBucketName(name) || tessel::lowerAZ(name) == u"settings"
            || getBucketValue(name, QStringLiteral("cryptTarget"), false) == u"true"
            || !store().hasOwnFile(name))
            names.removeAt(i);
    }
    return names;
}


void TFrmMain::reloadConfiguration()
{
    if (QFile::exists(ConfigFile)) {
        {
            PaintingSuspended painting(RVMain);
            Configs = listedBuckets();
            const qsizetype n = Configs.size();
            // A Connect that waits for the end of an engine is dropped with
            // its bucket when the bucket leaves the list.
            for (auto waiting = m_waitingConnects.begin(); waiting != m_waitingConnects.end();) {
                if (Configs.contains(*waiting, Qt::CaseSensitive))
                    ++waiting;
                else
                    waiting = m_waitingConnects.erase(waiting);
            }
            // An engine stays with its own bucket from its Connect until its end is over.
            mounts.assign(
                Configs, [this](const TMount& record) { return isEngineBusy(record); },
                [this](const TMount& record) { return isEngineServing(record); },
                [this] { return createEngineProcess(); });
            RVMain->setRowCount(int(n));

            for (qsizetype i = 0; i < n; ++i) {
                const QString name = Configs[i];
                const int row = int(i) + 1;
                btnAdd->setEnabled(true);
                setCell(0, row, name);
                const QString mountPoint = getBucketValue(name, QStringLiteral("mountpoint"), false);
                setCell(1, row,
                        mountPoint.isEmpty() ? QStringLiteral("Mountpoint not configured")
                                             : mountPoint + m_platform.pathDelimiter() + name);
                if (isBucketConnected(name)) {
                    // Connected once its engine runs, not while its folder is
                    // made ready or its engine ends.
                    setCell(3, row, isEngineServing(mounts[i]) ? kConnected : kNotConnected);
                } else if (firstStartup
                           && getBucketValue(name, QStringLiteral("autoActivate"), false) == u"true") {
                    connectBucket(name);
                } else if (firstStartup) {
                    setCell(3, row, kNotConnected);
                }
            }
        }

        PageControl->setCurrentWidget(TabList);
        for (QPushButton* button : {btnEdit, btnActivate, btnDeactivate})
            button->show();
        RVMainClick();
        btnEdit->setEnabled(true);
        // Enabling a running timer does not restart its count.
        for (QTimer* timer : {timerStartup, tmrStatRunner}) {
            if (!timer->isActive())
                timer->start();
        }
    }
    firstStartup = false;
}

int TFrmMain::rowCount() const
{
    return RVMain->rowCount() + 1;
}

QString TFrmMain::cell(int column, int row) const
{
    const QTableWidgetItem* item =
        row == 0 ? RVMain->horizontalHeaderItem(column) : RVMain->item(row - 1, column);
    return item ? item->text() : QString();
}

void TFrmMain::setCell(int column, int row, const QString& text)
{
    if (row == 0) {
        RVMain->setHorizontalHeaderItem(column, new QTableWidgetItem(text));
        return;
    }
    if (QTableWidgetItem* item = RVMain->item(row - 1, column))
        item->setText(text);
    else
        RVMain->setItem(row - 1, column, new QTableWidgetItem(text));
}

int TFrmMain::selectedRow() const
{
    int topmost = -1;
    for (const QModelIndex& index : RVMain->selectionModel()->selectedRows()) {
        if (topmost < 0 || index.row() < topmost)
            topmost = index.row();
    }
    return topmost < 0 ? -1 : topmost + 1;
}

void TFrmMain::refreshButtons(const QString& bucketName)
{
    QString name = bucketName;
    if (name.isEmpty()) {
        const int row = selectedRow();
        if (row < 0)
            return;
        name = cell(0, row);
    }
    // A bucket whose engine is ending takes a Connect, which waits for that
    // end; Disconnect then calls the waiting Connect off.
    const bool connectOffered = offersConnect(name);
    btnActivate->setEnabled(connectOffered);
    btnEdit->setEnabled(!isBucketConnected(name));
    btnDeactivate->setEnabled(!connectOffered);
}

void TFrmMain::RVMainClick()
{
    refreshButtons(QString());
}

void TFrmMain::btnAddClick()
{
    addBucket();
}

void TFrmMain::addBucket()
{
    dialogs.frmSettings->addBucket();
}

void TFrmMain::editBucket(const QString& bucketName)
{
    dialogs.frmSettings->editBucket(bucketName);
}
