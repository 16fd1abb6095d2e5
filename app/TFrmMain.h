#pragma once

#include <QMainWindow>
#include <QStringList>
#include <QSystemTrayIcon>
#include <memory>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimer;

namespace tessel {
class ConfigStore;
class ModalBoxes;
class Platform;
} // namespace tessel

// The main window: owner of the program's shared state, the bucket grid, the
// menus, the tray icon and the timers.
class TFrmMain : public QMainWindow {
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

    QString getMachineGuid();
    void checkDiskSpace();
    bool isWinFspInstalled();

    // The configuration files; exists from FormCreate on.
    tessel::ConfigStore& store();

    // Shared state.
    bool firstStartup = false;
    QString AppDataFolder;
    QString ConfigFile;
    QString SettingsFile;
    QString RCCommand;
    QString TempFolder;
    QStringList Configs;
    QString MachineId;

    // The tray balloon's text and icon as they were set last.
    QString balloonHint;
    QSystemTrayIcon::MessageIcon balloonFlags = QSystemTrayIcon::Information;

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
    QLabel* connectedLed = nullptr;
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

protected:
    void showEvent(QShowEvent* event) override;

    // Steps whose work belongs to the account, engine and list parts of the
    // program. Until those exist they do nothing: no request, no process.
    virtual bool uploadStatistics();
    virtual void checkSession();
    virtual void openNotificationChannel();
    // True when the engine executable is in place afterwards, false after a
    // closing message.
    virtual bool downloadEngine();
    // False when the service cannot be reached.
    virtual bool checkConnectivity();
    virtual void reloadConfiguration();
    virtual void disconnectAll();

    tessel::Platform& platform() { return m_platform; }
    tessel::ModalBoxes& boxes() { return m_boxes; }

private:
    void tmrCheckWinFspTimer();
    void timerMinimizeTimer();
    void timerStartupTimer();
    void Exit1Click();
    void QuitTessel1Click();

    void buildMenus();
    void buildPages();
    QWidget* buildEmptyListPage();
    QWidget* buildListPage();
    QWidget* buildNoDriverPage();
    QWidget* buildProgressPage();
    QFrame* buildBottomPanel();
    void buildTray();
    void buildTimers();
    void showBalloonHint();
    void deleteOldLog();

    tessel::Platform& m_platform;
    tessel::ModalBoxes& m_boxes;
    std::unique_ptr<tessel::ConfigStore> m_store;
};
