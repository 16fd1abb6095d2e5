// The main window's control of the sync engines: starting and stopping a
// bucket's engine and turning the engines' output lines into bucket states.

#include "TFrmMain.h"

#include "ConfigStore.h"
#include "EngineLines.h"
#include "EngineLog.h"
#include "MountCommand.h"
#include "NameColumnIndex.h"
#include "Platform.h"
#include "Text.h"
#include "PopupBox.h"
#include "StandardError.h"
#include "TfrmQuota.h"

#include <QDateTime>
#include <QPushButton>
#include <QTimer>

namespace {

const QString kConnected = QStringLiteral("Connected");
const QString kNotConnected = QStringLiteral("Not connected");
constexpr int kQuotaPopupDuration = 400000;
const QString kMountInUse = QStringLiteral(
    "Bucket %1 cannot be connected: the folder %2 is in use by another mount. "
    "Unmount it or choose another mount point.");
const QString kMountStuck = QStringLiteral(
    "Bucket %1 cannot be connected: the folder %2 holds a mount that an earlier engine left "
    "behind, and it could not be detached. Unmount it and connect again.");
const QString kFolderNotCreated =
    QStringLiteral("Bucket %1 cannot be connected: the folder %2 could not be created: %3.");
const QString kEngineEnded =
    QStringLiteral("Bucket %1 has been disconnected: its engine ended unexpectedly (%2).");
const QString kEngineStopped = QStringLiteral("Bucket %1 has been disconnected.");
const QString kFolderStuck = QStringLiteral(
    "Its folder %1 could not be detached and is still in use: unmount it before you connect the "
    "bucket again.");

// A line in which the engine reports a failure.
bool isErrorLine(const QString& line)
{
    const QString lower = tessel::lowerAZ(line);
    return lower.contains(u"error") || lower.contains(u"fatal") || lower.contains(u"critical");
}

bool isRunning(const TMount& record)
{
    return record.process && record.process->IsRunning();
}

} // namespace

// What a Connect starts: the bucket's engines, once their folder is ready.
struct TFrmMain::EngineStart {
    QString bucketName;
    // Mounted at a folder, which is made ready first.
    bool folderMount = false;
    tessel::EngineMount mount;
    QString commandLine;
    QStringList arguments;
};

bool TFrmMain::isEngineBusy(const TMount& record) const
{
    return isRunning(record) || m_preparingEngines.contains(record.process)
        || m_endingEngines.contains(record.process);
}

bool TFrmMain::isEngineServing(const TMount& record) const
{
    return isRunning(record) && !record.process->StopRequested();
}

bool TFrmMain::isEngineEnding(const TMount& record) const
{
    return (isRunning(record) && record.process->StopRequested()) || m_endingEngines.contains(record.process);
}

tessel::EngineProcess* TFrmMain::createEngineProcess()
{
    m_engines.push_back(std::make_unique<tessel::EngineProcess>(m_boxes));
    tessel::EngineProcess* process = m_engines.back().get();
    connect(process, &tessel::EngineProcess::OnNewLine, this,
            [this](tessel::EngineProcess* sender, const QString& line,
                   tessel::EngineProcess::OutputType outputType) {
                tessel::guarded(m_boxes, [&] { engineNewLine(sender, line, outputType); });
            });
    connect(process, &tessel::EngineProcess::OnTerminated, this, &TFrmMain::engineTerminated);
    return process;
}

void TFrmMain::connectMountWatch()
{
    connect(m_mountWatch, &tessel::MountWatch::mountStands, this, [this](const tessel::EngineProcess* engine) {
        tessel::guarded(m_boxes, [&] {
            if (TMount* record = recordOf(engine))
                engineConnected(*record);
        });
    });
}

bool TFrmMain::hasDriveLetters()
{
    return m_platform.driveType(QLatin1Char('E')) != tessel::DriveType::NoDriveLetters;
}

bool TFrmMain::isFolderMount(const QString& mountPoint)
{
    return hasDriveLetters() ? mountPoint.size() > 3 : !mountPoint.isEmpty();
}

QString TFrmMain::mountTarget(const QString& mountPoint, const QString& bucketName)
{
    return isFolderMount(mountPoint) ? mountPoint + m_platform.pathDelimiter() + bucketName
                                     : mountPoint;
}

QString TFrmMain::getCacheDir(const QString& bucketName)
{
    const QString defaultDir = AppDataFolder + QStringLiteral("cache");
    if (getBucketValue(bucketName, QStringLiteral("useDefaultCacheLocation"), false) == u"true")
        return defaultDir;
    const QString location = getBucketValue(bucketName, QStringLiteral("cacheLocation"), false);
    if (location.isEmpty() || location == u"default")
        return defaultDir;
    return location;
}

// Asks the user what to do with a bucket whose quota was exceeded. False ends
// the connect attempt.
bool TFrmMain::passQuotaGate(const QString& bucketName)
{
    if (getBucketValue(bucketName, QStringLiteral("quotaExceeded"), false) != u"true")
        return true;
    const int result = dialogs.frmQuota->ShowModal();
    if (result == TfrmQuota::Abort) {
        const QChar delimiter = m_platform.pathDelimiter();
        m_platform.openFolder(getCacheDir(bucketName) + delimiter + QStringLiteral("vfs") + delimiter
                              + bucketName + delimiter
                              + getBucketValue(bucketName, QStringLiteral("bucketid"), false));
    }
    // Retry and the close box go on. A window that ended without an answer,
    // as when the run is asked to end, ends the attempt like Close.
    if (result != TfrmQuota::Retry && result != TfrmQuota::Cancel) {
        refreshButtons(bucketName);
        return false;
    }
    setBucketValue(bucketName, QStringLiteral("quotaExceeded"), QStringLiteral("false"), false);
    return true;
}

void TFrmMain::connectBucket(const QString& bucketName)
{
    tessel::MountOptions options;
    options.configFile = ConfigFile;
    options.bucketName = bucketName;
    {
        const auto lock = mounts.lock();
        for (TMount& record : mounts) {
            if (record.mountName != bucketName)
                continue;
            if (!isEngineBusy(record))
                options.rcPorts << record.rcPort;
            record.uploadsInProgress = 0;
            record.uploadsQueued = 0;
        }
    }
    options.cacheDir = getCacheDir(bucketName);
    options.networkMode = getBucketValue(bucketName, QStringLiteral("mountNetwork"), false) == u"true";
    options.cacheWrites = getBucketValue(bucketName, QStringLiteral("useCache"), false) == u"true";
    const tessel::EngineArguments optionString = tessel::mountOptions(options);

    if (!passQuotaGate(bucketName))
        return;
    // The engine before is still ending: the Connect waits for that end, and
    // its command is made then, with the port and settings of that moment.
    for (const TMount& record : mounts) {
        if (record.mountName == bucketName && isEngineEnding(record)) {
            m_waitingConnects.insert(bucketName);
            return;
        }
    }

    const QString mountPoint = getBucketValue(bucketName, QStringLiteral("mountpoint"), false);
    const QString target = mountTarget(mountPoint, bucketName);
    const QString bucketId = getBucketValue(bucketName, QStringLiteral("bucketid"), false);
    const tessel::EngineArguments command =
        tessel::mountCommand(bucketName, bucketId, target, optionString);
    const QString engine = AppDataFolder + RCCommand;
    const EngineStart start{bucketName, isFolderMount(mountPoint), {target, bucketName + u':' + bucketId},
                            QLatin1Char('"') + engine + QStringLiteral("\" ") + command.text,
                            QStringList{engine} + command.list};
    QList<tessel::EngineProcess*> preparing;
    for (TMount& record : mounts) {
        if (record.mountName != bucketName || isEngineBusy(record))
            continue;
        if (!start.folderMount) {
            startEngine(record, start);
            continue;
        }
        preparing << record.process;
    }
    if (preparing.isEmpty())
        return;
    const quint64 preparation = ++m_preparations;
    for (tessel::EngineProcess* engine : preparing)
        m_preparingEngines.insert(engine, preparation);
    // What an earlier engine left at the folder is detached on a worker, as
    // it may take seconds; the bucket counts as connected meanwhile. The
    // engine mounts onto an existing folder where the system has no drive
    // letters.
    m_detacher->prepare(start.mount, !hasDriveLetters(),
                        [this, preparing, preparation, start](const tessel::MountDetacher::Prepared& prepared) {
                            tessel::guarded(m_boxes,
                                            [&] { mountFolderPrepared(preparing, preparation, start, prepared); });
                        });
}

void TFrmMain::startEngine(TMount& record, const EngineStart& start, const QString& mountPath)
{
    m_lastEngineError.remove(record.process);
    if (start.folderMount)
        m_mountFolders.insert(record.process, start.mount);
    else
        m_mountFolders.remove(record.process);
    record.process->setCommand(start.commandLine, start.arguments);
    record.process->Execute();
    // Where engines report no start, their mount standing tells it.
    if (start.folderMount && !hasDriveLetters() && record.process->IsRunning())
        m_mountWatch->watch(record.process, {mountPath, start.mount.remote});
}

// The folder of a Connect is ready, or cannot take the mount. Each engine
// starts unless its start was called off meanwhile (a later Connect may wait
// for a preparation of its own by now) or its bucket has left the list; a
// refused start is told.
void TFrmMain::mountFolderPrepared(const QList<tessel::EngineProcess*>& engines, quint64 preparation,
                                   const EngineStart& start, const tessel::MountDetacher::Prepared& prepared)
{
    const tessel::StaleMount stood = prepared.stood;
    const bool ready = (stood == tessel::StaleMount::None || stood == tessel::StaleMount::Detached)
                       && prepared.folderError.isEmpty();
    bool refused = false;
    for (tessel::EngineProcess* engine : engines) {
        const auto preparing = m_preparingEngines.constFind(engine);
        if (preparing == m_preparingEngines.cend() || *preparing != preparation)
            continue;
        m_preparingEngines.erase(preparing);
        TMount* record = recordOf(engine);
        if (!record)
            continue;
        if (ready) {
            startEngine(*record, start, prepared.mountPath);
            continue;
        }
        showNotConnected(*record);
        refused = true;
    }
    if (!refused)
        return;
    followSelection(start.bucketName);
    if (!prepared.folderError.isEmpty())
        m_boxes.showMessage(kFolderNotCreated.arg(start.bucketName, start.mount.folder, prepared.folderError));
    else
        m_boxes.showMessage((stood == tessel::StaleMount::InUse ? kMountInUse : kMountStuck)
                                .arg(start.bucketName, start.mount.folder));
}

void TFrmMain::disconnectBucket(const QString& bucketName)
{
    TMount* record = nullptr;
    for (TMount& candidate : mounts) {
        if (candidate.mountName == bucketName) {
            record = &candidate;
            break;
        }
    }
    if (!record)
        return;
    {
        // The status worker must not store a poll result after this.
        const auto lock = mounts.lock();
        record->active = false;
        record->statusMessage = kNotConnected;
        // An engine asked to stop already is not asked again.
        if (isRunning(*record))
            record->process->Stop();
    }
    // A start that waits for its folder, or for the end of the engine
    // before, is called off: the bucket is free at once, and the late answer
    // of its folder's preparation is dropped.
    m_preparingEngines.remove(record->process);
    m_waitingConnects.remove(bucketName);
    const int row = rowOf(bucketName);
    if (row >= 0)
        setCell(3, row, kNotConnected);
    if (!isEngineBusy(*record)) {
        btnActivate->setEnabled(true);
        btnEdit->setEnabled(true);
        btnDeactivate->setEnabled(false);
        return;
    }
    if (selectedRow() != -1)
        RVMainClick();
}

bool TFrmMain::isBucketConnected(const QString& bucketName) const
{
    if (m_waitingConnects.contains(bucketName))
        return true;
    for (const TMount& record : mounts) {
        if (record.mountName == bucketName && isEngineBusy(record))
            return true;
    }
    return false;
}

bool TFrmMain::offersConnect(const QString& bucketName) const
{
    if (m_waitingConnects.contains(bucketName))
        return false;
    for (const TMount& record : mounts) {
        if (record.mountName == bucketName && isEngineBusy(record) && !isEngineEnding(record))
            return false;
    }
    return true;
}

void TFrmMain::connectWaiting(const tessel::EngineProcess* ended)
{
    const TMount* record = recordOf(ended);
    if (!record || !m_waitingConnects.contains(record->mountName))
        return;
    const QString bucketName = record->mountName;
    for (const TMount& other : mounts) {
        if (other.mountName == bucketName && isEngineBusy(other))
            return;
    }
    m_waitingConnects.remove(bucketName);
    connectBucket(bucketName);
    followSelection(bucketName);
}

void TFrmMain::disconnectAll()
{
    // No engine starts any more.
    m_preparingEngines.clear();
    m_waitingConnects.clear();
    for (TMount& record : mounts) {
        try {
            if (isRunning(record))
                record.process->Stop();
        } catch (...) {
            // An engine that cannot be stopped ends with the program.
        }
    }
}

void TFrmMain::engineTerminated(tessel::EngineProcess* sender)
{
    m_mountWatch->forget(sender);
    const auto folder = m_mountFolders.constFind(sender);
    if (folder == m_mountFolders.cend()) {
        tessel::guarded(m_boxes, [&] { engineEnded(sender, QString()); });
        tessel::guarded(m_boxes, [&] { connectWaiting(sender); });
        return;
    }
    const tessel::EngineMount mount = *folder;
    m_mountFolders.erase(folder);
    // However the engine ended (a crash, a kill, a stop that had to kill it),
    // it may not have unmounted: its folder then answers nothing until the
    // mount is detached. The bucket counts as connected until its folder is
    // usable again, and nobody hears of the end before.
    m_endingEngines.insert(sender);
    m_detacher->release(mount, [this, sender, path = mount.folder](tessel::StaleMount stood) {
        m_endingEngines.remove(sender);
        tessel::guarded(m_boxes, [&] {
            engineEnded(sender, stood == tessel::StaleMount::DetachFailed ? path : QString());
        });
        tessel::guarded(m_boxes, [&] { connectWaiting(sender); });
    });
}

void TFrmMain::engineEnded(tessel::EngineProcess* sender, const QString& stuckFolder)
{
    const QString lastError = m_lastEngineError.take(sender);
    TMount* record = recordOf(sender);
    const tessel::EngineProcess::EndReason reason = sender->endReason();
    // An engine that has ended no longer serves its bucket, whatever it wrote
    // last and whatever a list load found while it ended.
    if (record)
        showNotConnected(*record);
    // A stopped engine writes its stopped line before it has ended, while it
    // still counts as connected; once it has ended the buttons show the state
    // of the selected bucket again.
    followSelection(record ? record->mountName : QString());

    // A process that could not be created has been reported already.
    if (!record || reason == tessel::EngineProcess::EndReason::FailedToStart)
        return;
    QString text;
    if (reason == tessel::EngineProcess::EndReason::Stopped) {
        // A stop that was asked for shows nothing, unless it left the folder unusable.
        if (stuckFolder.isEmpty())
            return;
        text = kEngineStopped.arg(record->mountName);
    } else {
        const QString how = reason == tessel::EngineProcess::EndReason::Crashed
                                ? QStringLiteral("it was ended by a signal")
                                : QStringLiteral("exit code %1").arg(sender->exitCode());
        text = kEngineEnded.arg(record->mountName, how);
    }
    if (!stuckFolder.isEmpty())
        text += QStringLiteral("\r\n") + kFolderStuck.arg(stuckFolder);
    if (!lastError.isEmpty() && reason != tessel::EngineProcess::EndReason::Stopped)
        text += QStringLiteral("\r\n") + lastError;
    m_boxes.showMessage(text);
}

void TFrmMain::showNotConnected(TMount& record)
{
    {
        const auto lock = mounts.lock();
        record.active = false;
        record.statusMessage = kNotConnected;
    }
    const int row = rowOf(record.mountName);
    if (row >= 0)
        setCell(3, row, kNotConnected);
}

void TFrmMain::followSelection(const QString& bucketName)
{
    if (selectedRow() != -1)
        RVMainClick();
    else
        refreshButtons(bucketName);
}

void TFrmMain::releaseMountsAtExit()
{
    // No engine starts any more. Every engine is waited for: asked to stop,
    // if nobody asked yet, and killed when its time to unmount is over. What
    // they left is detached, all at once, for as long as the exit waits.
    m_preparingEngines.clear();
    m_waitingConnects.clear();
    m_engines.clear();
    m_detacher->releaseAllAndWait(m_mountFolders.values(), exitDetachWaitMs);
    m_mountFolders.clear();
}

TMount* TFrmMain::recordOf(const tessel::EngineProcess* process)
{
    for (TMount& candidate : mounts) {
        if (candidate.process == process)
            return &candidate;
    }
    return nullptr;
}

int TFrmMain::rowOf(const QString& bucketName) const
{
    if (cell(0, 0) == bucketName)
        return 0;
    const int row = m_bucketRows->firstRow(bucketName);
    return row < 0 ? -1 : row + 1;
}

void TFrmMain::writeLog(const QString& text)
{
    tessel::EngineLog(AppDataFolder + QStringLiteral("log.txt")).writeLog(text);
}

void TFrmMain::engineConnected(TMount& record)
{
    {
        const auto lock = mounts.lock();
        record.active = true;
        record.statusMessage = kConnected;
    }
    const int row = rowOf(record.mountName);
    if (row < 0)
        return;
    setCell(3, row, kConnected);
    QString mountPoint = getBucketValue(cell(0, row), QStringLiteral("mountpoint"), false);
    if (m_platform.pathsIgnoreCase())
        mountPoint = tessel::upperAZ(mountPoint);
    if (timerStartup->isActive())
        return;
    const bool folder = hasDriveLetters() ? mountPoint.size() >= 3 : !mountPoint.isEmpty();
    const QString target =
        folder ? mountPoint + m_platform.pathDelimiter() + record.mountName : mountPoint;
    if (!target.isEmpty())
        m_platform.openFolder(target);
}

void TFrmMain::engineNewLine(tessel::EngineProcess* sender, const QString& line,
                             tessel::EngineProcess::OutputType outputType)
{
    // Each line is acted on once, when it is complete.
    if (outputType == tessel::EngineProcess::OutputType::BeginningOfLine)
        return;
    TMount* record = recordOf(sender);
    const int row = record ? rowOf(record->mountName) : -1;

    switch (tessel::classifyEngineLine(line)) {
    case tessel::EngineLine::Started:
        // A run whose mount was seen standing is connected already.
        if (!record || m_mountWatch->hasSeenMount(sender))
            return;
        m_mountWatch->forget(sender);
        engineConnected(*record);
        return;
    case tessel::EngineLine::Stopped:
        if (!record)
            return;
        showNotConnected(*record);
        refreshButtons(record->mountName);
        return;
    case tessel::EngineLine::Progress: {
        // Lines name the bucket's files, which anyone with access may have
        // named: each is logged on one line, as it shows.
        writeLog(tessel::oneLine(line));
        const int percent = tessel::progressPercent(line);
        if (row < 0)
            return;
        QString status = QStringLiteral("Working / %1%").arg(percent);
        if (!record->active || !isRunning(*record))
            status = kNotConnected;
        else if (percent == 100)
            status = kConnected;
        setCell(3, row, status);
        return;
    }
    case tessel::EngineLine::Quota: {
        // An engine that is being stopped is stopped once, whatever it
        // reports while it unmounts.
        if (!record || !isRunning(*record) || record->process->StopRequested())
            return;
        const QString bucketName = record->mountName;
        const QString text = tessel::quotaPopupText(bucketName);
        disconnectBucket(bucketName);
        setBucketValue(bucketName, QStringLiteral("quotaExceeded"), QStringLiteral("true"), false);
        tessel::PopupMessage* popup = Msg2->add();
        popup->setText(text);
        popup->setMaxDuration(kQuotaPopupDuration);
        popup->setRounded(true);
        popup->setShadow(true);
        popup->Show();
        return;
    }
    case tessel::EngineLine::Idle:
        return;
    case tessel::EngineLine::Other:
        if (isErrorLine(line))
            m_lastEngineError.insert(sender, line);
        writeLog(tessel::EngineLog::timeStamp(QDateTime::currentDateTime()) + QStringLiteral(" - ")
                 + tessel::oneLine(line));
        return;
    }
}
