#pragma once

#include "AccountHost.h"
#include "EngineMounts.h"
#include "EngineProcess.h"
#include "MountRecords.h"
#include "SettingsHost.h"
#include "StatusPoll.h"

#include <QFuture>
#include <QHash>
#include <QSet>
#include <QMainWindow>
#include <QPixmap>
#include <QStringList>
#include <QSystemTrayIcon>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class CircularProgress;
class NameColumnIndex;
class NotShownNote;
class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimer;
class TfrmAbout;
class TfrmCacheInformation;
class TfrmLogin;
class TfrmProgress;
class TfrmQuota;
class TfrmRegister;
class TfrmSettings;
class UserLed;

namespace tessel::mqtt {
class MqttClient;
class WebSocketClient;
} // namespace tessel::mqtt

namespace tessel {
class ConfigStore;
class ModalBoxes;
class Platform;
class PopupBox;
} // namespace tessel

// The program's other windows, as the main window reaches them.
struct TDialogs {
    TfrmSettings* frmSettings = nullptr;
    TfrmAbout* frmAbout = nullptr;
    TfrmProgress* frmProgress = nullptr;
    TfrmLogin* frmLogin = nullptr;
    TfrmQuota* frmQuota = nullptr;
    TfrmCacheInformation* frmCacheInformation = nullptr;
    TfrmRegister* frmRegister = nullptr;
};

// The main window: owner of the program's shared state, the bucket grid, the
// menus, the tray icon and the timers.
class TFrmMain : public QMainWindow, public tessel::SettingsHost, public tessel::AccountHost {
    Q_OBJECT
public:
    TFrmMain(tessel::Platform& platform, tessel::ModalBoxes& boxes, QWidget* parent = nullptr);
    ~TFrmMain() override;

    // Creation: reads the machine identifier, lays out the data folder, migrates
    // the configuration and restores the menu options. Called once, right after
    // the window object exists and before any dialog does.
    void FormCreate();
    // Runs at every show of the window, first at the start of the message loop.
    void FormShow();
    // Teardown: stops every engine that still runs.
    void FormDestroy();

    // The program's data folder on this platform, ending with the delimiter.
    static QString dataFolder(tessel::Platform& platform);

    QString getMachineGuid();
    void checkDiskSpace();
    bool isWinFspInstalled();

    // The configuration files; exists from FormCreate on.
    tessel::ConfigStore& store();
    QString getBucketValue(const QString& bucketName, const QString& valueName,
                           bool mainConfigFile) override;
    void setBucketValue(const QString& bucketName, const QString& valueName,
                        const QString& valueData, bool mainConfigFile) override;
    int configsIndexOf(const QString& bucketName) const override;
    bool hasEngineSection(const QString& bucketName) override;
    bool hasOwnFile(const QString& bucketName) override;
    void discardNewBucket(const QString& bucketName, bool removeOwnFile) override;

    // The list load: reads the bucket list from the engine configuration file
    // into Configs, the mount records and the grid.
    void reloadConfiguration() override;
    // The bucket settings dialog, for a new bucket and for a listed one.
    void addBucket();
    void editBucket(const QString& bucketName);

    // Starts the bucket's engine, after the quota warning when the bucket's
    // quota was exceeded. Returns once the engine is started, the attempt
    // ended, or, for a bucket mounted at a folder, the folder is being made
    // ready on a worker, after which the engine starts. While the bucket's
    // engine is still ending, the Connect waits and is carried out once that
    // end is over, as if asked for then.
    virtual void connectBucket(const QString& bucketName);
    // Stops the bucket's engine, or calls off its start while its folder is
    // made ready or while it waits for the end of the engine before, and
    // shows the bucket as not connected.
    void disconnectBucket(const QString& bucketName);
    // Stops every engine that still runs; at shutdown.
    virtual void disconnectAll();
    // True while an engine of a record of that name is busy (isEngineBusy),
    // or a Connect of it waits for such an engine's end.
    bool isBucketConnected(const QString& bucketName) const;
    // False while the bucket is connected, unless all its engine does is end
    // and nothing waits for that end: then a Connect is taken, and waits.
    bool offersConnect(const QString& bucketName) const;
    QString getCacheDir(const QString& bucketName);

    // Handles one line of an engine's output.
    void engineNewLine(tessel::EngineProcess* sender, const QString& line,
                       tessel::EngineProcess::OutputType outputType);
    // The end of an engine process. What it left at its folder is detached
    // first, on a worker; then one that ended without being asked sets its
    // bucket to not connected and tells the user why, and the buttons follow
    // the selected bucket.
    void engineTerminated(tessel::EngineProcess* sender);
    // Appends a line to the engine log.
    void writeLog(const QString& text);
    // The topmost selected bucket row of the grid (buckets start at row 1), or -1.
    int selectedRow() const;
    // Connect, Edit and Disconnect for the named bucket, or for the selected
    // row's bucket when the name is empty.
    void refreshButtons(const QString& bucketName);
    void RVMainClick();

    // The grid's cells by column and row; row 0 is the header row.
    QString cell(int column, int row) const;
    void setCell(int column, int row, const QString& text);
    int rowCount() const;

    // List actions, tray and menus (public part).
    // Sets the grid popup's items from the selected bucket; runs before it opens.
    void PopupRVMainPopup();

    // Account (public part).
    // Signs in at the service; on success stores the token and secret and
    // switches the account menu. Never throws.
    bool login(const QString& username, const QString& password, const QString& fingerprint) override;
    QString machineId() const override { return MachineId; }
    // True when the service accepts the stored sign-in.
    bool checkAuth(const QString& token, const QString& secret, const QString& fingerprint);
    // The public address, "Anonymous" when the service gives none.
    QString getMyIp();
    // The computer's short name, at most 15 characters.
    QString GetComputerNameFromWindows();
    void Login1Click();
    void Logout1Click();

    // Status poll, engine download and the driver page (public part).
    // The status timer's tick: starts a status pass when none runs, shows
    // changed popup texts and copies the records' status texts into the grid.
    void tmrStatRunnerTimer();
    // One status pass over the records; runs on a worker thread.
    void updateStatistics();
    // The reply body of the engine's counters on status 200, else ""; never throws.
    QString getVfsStats(const QString& baseUrl, const QString& fsName);
    // Ends a running status pass early and waits for its end.
    void stopStatusPoll();
    // The driver page's link handler; "close" ends the application.
    void lblNoDriverInstalledAnchorClick(const QString& anchor);
    // The status pass that was started last, until a tick finds it finished.
    QFuture<void> fAsyncCall;
    // How long one status request may take in all.
    int statusPollTimeoutMs = tessel::kVfsStatsTimeoutMs;
    // The limits of the engine download: far above a real engine, so that
    // only a host that sends without end or falls silent meets them.
    struct DownloadLimits {
        int connectMs = tessel::HttpClient::kDefaultTimeoutMs;
        int stallMs = tessel::HttpClient::kDefaultTimeoutMs;
        qint64 maxBytes = 256 * 1024 * 1024;
    };
    DownloadLimits engineDownloadLimits;
    // How long the exit waits for what the engines left at their folders to
    // be detached, once they have ended; a detach still running then is
    // given up.
    int exitDetachWaitMs = tessel::MountDetacher::kExitWaitMs;
    // The popups' pictures, 32 x 32; picture 0 is that of the status popups.
    QList<QPixmap> ImageList1;
    CircularProgress* AdvCircularProgress1 = nullptr;

    // Notification channel: the handlers of its events, which arrive queued
    // on the main thread.
    void ws1Disconnect();
    void ws1Error(const QString& error);
    void MQTT1MQTTConnect();
    void MQTT1MQTTSubscribe();
    void MQTT1MQTTUnSubscribe();
    void MQTT1MQTTPublish(const QString& aTopic, const QString& aText);
    void MQTT1MQTTDisconnect();
    // The boxes of the channel open at once at most: a burst of messages
    // opens these few, and beyond them is counted and noted in the log once a
    // second, until the user closes one.
    static constexpr int kMaxChannelBoxes = 5;

    // Shared state.
    bool firstStartup = false;
    QString AppDataFolder;
    QString ConfigFile;
    QString SettingsFile;
    QString RCCommand;
    QString TempFolder;
    QStringList Configs;
    QString MachineId;
    tessel::MountRecords mounts;
    TDialogs dialogs;

    // The balloon text of a window hidden to the tray.
    static const QString kHidingBalloon;
    // The tray balloon's text and icon as they were set last.
    QString balloonHint;
    QSystemTrayIcon::MessageIcon balloonFlags = QSystemTrayIcon::Information;
    // Asked each time the window would hide to the tray: without a tray the
    // window is minimized to the task bar instead.
    std::function<bool()> systemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

    // Components.
    QStackedWidget* PageControl = nullptr;
    QWidget* TabEmptyList = nullptr;
    QWidget* TabList = nullptr;
    QWidget* TabNoDriverInstalled = nullptr;
    QWidget* TabProgress = nullptr;
    QPushButton* btnLogin = nullptr;
    QPushButton* btnRegister = nullptr;
    QPushButton* btnHelp = nullptr;
    QPushButton* btnAddConfig = nullptr;
    QTableWidget* RVMain = nullptr;
    QMenu* PopupRVMain = nullptr;
    QLabel* lblNoDriverInstalled = nullptr;
    QLabel* lblProgress = nullptr;
    QFrame* pnlBottom = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnEdit = nullptr;
    QPushButton* btnActivate = nullptr;
    QPushButton* btnDeactivate = nullptr;
    QLabel* lblWarning = nullptr;
    UserLed* connectedLed = nullptr;
    QAction* Exit1 = nullptr;
    QAction* AutoMinimize = nullptr;
    QAction* ShowPopups = nullptr;
    QAction* Login1 = nullptr;
    QAction* Logout1 = nullptr;
    QAction* About1 = nullptr;
    QAction* Activate1 = nullptr;
    QAction* Deactivate1 = nullptr;
    QAction* Rename1 = nullptr;
    QAction* Clean1 = nullptr;
    QAction* Delete1 = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    QMenu* popupTrayIcon = nullptr;
    QAction* ShowbrindleTessel1 = nullptr;
    QAction* QuitTessel1 = nullptr;
    QTimer* timerMinimize = nullptr;
    QTimer* timerStartup = nullptr;
    QTimer* tmrStatRunner = nullptr;
    QTimer* tmrCheckWinFsp = nullptr;
    tessel::PopupBox* Msg2 = nullptr;
    tessel::mqtt::WebSocketClient* ws1 = nullptr;
    tessel::mqtt::MqttClient* MQTT1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

    // Steps of the account part of the program, which tests replace.
    // Sends the statistics record; the result is only informative.
    virtual bool uploadStatistics();
    // The session check: sets the account controls from the stored sign-in.
    virtual void checkSession();
    // False when the service cannot be reached: the public-address lookup
    // gave "Anonymous".
    virtual bool checkConnectivity();
    // True when the engine executable is in place afterwards, false after a
    // closing message.
    virtual bool downloadEngine();
    // Starts connecting the notification channel and returns at once.
    virtual void openNotificationChannel();

    tessel::Platform& platform() { return m_platform; }
    tessel::ModalBoxes& boxes() { return m_boxes; }

private:
    void tmrCheckWinFspTimer();
    void timerMinimizeTimer();
    void timerStartupTimer();
    void Exit1Click();
    void QuitTessel1Click();
    void btnAddClick();

    // List actions, tray and menus (private part).
    // A handler as a slot: its errors end in the standard error box.
    std::function<void()> guardedHandler(void (TFrmMain::*handler)());
    void connectListActions();
    void Activate1Click();
    void Deactivate1Click();
    void RVMainDblClick();
    void Delete1Click();
    void Rename1Click();
    void Clean1Click();
    void connectTrayAndMenus();
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Hides the window to the tray, or where the desktop has none, minimizes
    // it to the task bar. True when the window went to the tray.
    bool hideToTray();
    void FormCloseQuery();
    void ApplicationEvents1Minimize();
    void TrayIcon1DblClick();
    void ShowbrindleTessel1Click();
    void AutoMinimizeClick();
    void ShowPopupsClick();
    // Writes the option's new value, then flips its check mark.
    void toggleAppOption(QAction* option, const QString& valueName);
    void About1Click();
    void btnHelpClick();
    // Set once the application is asked to end: its close requests then pass.
    bool m_quitRequested = false;
    // From a restore of a hidden or minimized window until the window is active.
    bool m_restoring = false;

    // Account (private part).
    void connectAccount();
    void btnLoginClick();
    void btnRegisterClick();
    void showSignedInPopup();

    // Status poll, engine download and the driver page (private part).
    void connectStatusPoll();
    // Downloads url into the file fileName (a full name), executable, writing
    // it as it arrives to a temporary file beside it, held while it is
    // written, that takes the name only once the whole file is in and synced;
    // the folder is synced after. False when the file cannot be written there
    // or cannot take the name, or a request to end cut the download short;
    // throws when no whole file arrives as the host holds it: a reply other
    // than 200, a body in a content coding, or one whose end could not be
    // told from a cut. Nothing stays behind but a whole file.
    bool downloadFile(const QString& url, const QString& fileName);
    // Removes what killed downloads left: temporary files beside the engine
    // that no download holds, and the download folders of earlier versions in
    // the temporary folder.
    void removeDownloadLeftovers();
    // The question of a show that finds no driver, naming the driver the
    // platform looks for.
    QString driverQuestion() const;
    // A clicked link of the driver page: the handler, then the browser.
    void driverPageLinkClicked(const QString& link);
    // Set at shutdown: a running status request ends and no record is asked any more.
    std::atomic<bool> m_statusPollCancel = false;

    // Notification channel (private part).
    void buildNotificationChannel();
    // Whether a further box of the channel may open: fewer than
    // kMaxChannelBoxes are open.
    bool roomForChannelBox() const;
    // Writes a note on what the channel did not show to the log.
    void writeNotShownNote(const QString& note);

    QStringList listedBuckets();
    tessel::EngineProcess* createEngineProcess();
    void connectMountWatch();
    // The first grid row, header included, whose bucket name is this one; -1
    // when none. Found through the index of the grid's names.
    int rowOf(const QString& bucketName) const;
    // False on systems where every mount point is a folder.
    bool hasDriveLetters();
    // True when a bucket with this stored mount point is mounted at a folder.
    bool isFolderMount(const QString& mountPoint);
    // Where a bucket with this stored mount point is mounted.
    QString mountTarget(const QString& mountPoint, const QString& bucketName);
    // What a Connect starts.
    struct EngineStart;
    // Sets the record's command and starts its engine; one mounted at a
    // folder names it as the mount table would (mountPath), once it is ready.
    void startEngine(TMount& record, const EngineStart& start, const QString& mountPath = QString());
    void mountFolderPrepared(const QList<tessel::EngineProcess*>& engines, quint64 preparation,
                             const EngineStart& start, const tessel::MountDetacher::Prepared& prepared);
    // The record whose component this is; none when its record fell away.
    TMount* recordOf(const tessel::EngineProcess* process);
    // True from a Connect that starts the record's engine (its folder made
    // ready first) until the end of the engine's process has been handled,
    // what it left at its folder detached.
    bool isEngineBusy(const TMount& record) const;
    // Busy only with its end: asked to stop, or ended, and its end not over.
    bool isEngineEnding(const TMount& record) const;
    // The engine runs and has not been asked to stop.
    bool isEngineServing(const TMount& record) const;
    // Carries out the Connect that waits for the end of this engine, once
    // its bucket, still listed, is free.
    void connectWaiting(const tessel::EngineProcess* ended);
    // The engine of the record serves its bucket: it said so, or its mount
    // stands. Shows the bucket connected and opens its folder, unless in the
    // quiet period after a list load.
    void engineConnected(TMount& record);
    // The end of an engine process once what it left at its folder is
    // detached; stuckFolder names the folder when that failed.
    void engineEnded(tessel::EngineProcess* sender, const QString& stuckFolder);
    // Shows the record's bucket not connected, in the record and its row.
    void showNotConnected(TMount& record);
    // The buttons follow the selected row, else the named bucket.
    void followSelection(const QString& bucketName);
    // At exit: waits for every engine and detaches what they left, within
    // exitDetachWaitMs.
    void releaseMountsAtExit();
    bool passQuotaGate(const QString& bucketName);

    void buildMenus();
    void buildPages();
    QWidget* buildEmptyListPage();
    QWidget* buildListPage();
    QWidget* buildNoDriverPage();
    QWidget* buildProgressPage();
    QFrame* buildBottomPanel(QWidget* parent);
    void buildTray();
    void buildTimers();
    void showBalloonHint();
    void deleteOldLog();

    tessel::Platform& m_platform;
    tessel::ModalBoxes& m_boxes;
    // The data rows of the grid's bucket names.
    NameColumnIndex* m_bucketRows = nullptr;
    // What the channel's boxes could not show, until its note is written.
    NotShownNote* m_notShown = nullptr;
    std::unique_ptr<tessel::ConfigStore> m_store;
    // Every engine process component of the run; a record that leaves the
    // list leaves its component here.
    std::vector<std::unique_ptr<tessel::EngineProcess>> m_engines;
    // The last error line of each engine's run, for the message when it ends
    // without being asked.
    QHash<const tessel::EngineProcess*, QString> m_lastEngineError;
    // Where each running engine mounts, where it mounts at a folder.
    QHash<const tessel::EngineProcess*, tessel::EngineMount> m_mountFolders;
    // Engines whose folders are made ready before they start, each with the
    // number of the preparation it waits for; an answer of another number is
    // that of a start called off, and is dropped.
    QHash<const tessel::EngineProcess*, quint64> m_preparingEngines;
    quint64 m_preparations = 0;
    // Buckets whose Connect waits for the end of their engine to be over.
    QSet<QString> m_waitingConnects;
    // Engines that have ended and whose folders are being made usable again.
    QSet<const tessel::EngineProcess*> m_endingEngines;
    tessel::MountWatch* m_mountWatch = nullptr;
    std::unique_ptr<tessel::MountDetacher> m_detacher;
};
