#include "TFrmMain.h"

#include "ConfigStore.h"
#include "Deployment.h"
#include "EngineProcess.h"
#include "Error.h"
#include "ModalBoxes.h"
#include "NameColumnIndex.h"
#include "NotShownNote.h"
#include "Platform.h"
#include "PopupBox.h"
#include "Resources.h"
#include "StartupTrace.h"
#include "TApplication.h"
#include "UserLed.h"

#include <QAction>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

using tessel::ModalBoxes;

namespace {

const QString kMigrationFailed = QStringLiteral(
    "Could not migrate configuration files. Make sure your antivirus is not blocking tessel.");
const QString kNoInternet = QStringLiteral(
    "Could not reach the internet!\r\n"
    "Check that you have an internet connection\r\n"
    "and that your antivirus is not blocking Tessel.\r\n"
    "Tessel is closing down now.");
const QString kLedHint = QStringLiteral(
    "This light shows your connection status to brindle Messaging servers. Green=OK");

// A large rounded button with a caption and a note line under it, and an
// optional picture to the left.
QPushButton* makeGlowButton(QWidget* parent, const QString& name, const QString& caption,
                            const QString& note, const QIcon& picture)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setMinimumHeight(96);
    button->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    if (!picture.isNull()) {
        auto* image = new QLabel(button);
        image->setPixmap(picture.pixmap(48, 48));
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
        image->setStyleSheet(QStringLiteral("background: transparent;"));
        row->addWidget(image, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* captionLabel = new QLabel(caption, button);
    captionLabel->setProperty("role", QStringLiteral("caption"));
    auto* noteLabel = new QLabel(note, button);
    noteLabel->setProperty("role", QStringLiteral("note"));
    noteLabel->setWordWrap(true);
    for (QLabel* label : {captionLabel, noteLabel}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(label);
    }
    row->addLayout(texts, 1);
    return button;
}

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

QAction* makeAction(QMenu* menu, const QString& name, const QString& caption)
{
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    return action;
}

// The grid's layout: data rows before the first load, row height and the
// widths of the first three columns (the last one fills the rest).
constexpr int kDesignRows = 4;
constexpr int kRowHeight = 24;
constexpr int kColumnWidths[] = {150, 300, 52, 200};

QTimer* makeTimer(QObject* owner, const QString& name, int interval)
{
    auto* timer = new QTimer(owner);
    timer->setObjectName(name);
    timer->setInterval(interval);
    return timer;
}

} // namespace

const QString TFrmMain::kHidingBalloon = QStringLiteral(
    "brindle Tessel is hiding down here, double click on this icon to show brindle Tessel again");

TFrmMain::TFrmMain(tessel::Platform& platform, ModalBoxes& boxes, QWidget* parent)
    : QMainWindow(parent), m_platform(platform), m_boxes(boxes),
      m_mountWatch(new tessel::MountWatch(platform, this)),
      m_detacher(std::make_unique<tessel::MountDetacher>(platform))
{
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(tessel::kApplicationTitle);
    setWindowIcon(tessel::resources::programIcon());
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    buildMenus();
    buildPages();
    buildTray();
    buildTimers();
    buildNotificationChannel();
    Msg2 = new tessel::PopupBox(this);
    Msg2->setObjectName(QStringLiteral("Msg2"));
    connectStatusPoll();
    connectMountWatch();
    connectListActions();
    connectTrayAndMenus();
    connectAccount();
    tessel::traceFirstPaint(RVMain->viewport(), "list-drawn", [this] { return !cell(0, 1).isEmpty(); });
    setFixedSize(880, 560);
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

TFrmMain::~TFrmMain()
{
    stopStatusPoll();
    releaseMountsAtExit();
}

tessel::ConfigStore& TFrmMain::store()
{
    if (!m_store)
        throw tessel::Error(QStringLiteral("The configuration files are not set up yet"));
    return *m_store;
}

void TFrmMain::buildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("File1"));
    Exit1 = makeAction(file, QStringLiteral("Exit1"), QStringLiteral("Exit"));
    connect(Exit1, &QAction::triggered, this, &TFrmMain::Exit1Click);

    QMenu* settings = menuBar()->addMenu(QStringLiteral("Settings"));
    settings->setObjectName(QStringLiteral("Settings1"));
    AutoMinimize = makeAction(settings, QStringLiteral("AutoMinimize"),
                              QStringLiteral("Minimize Tessel on Startup"));
    ShowPopups = makeAction(settings, QStringLiteral("ShowPopups"),
                            QStringLiteral("Show popup status notifications"));
    for (QAction* option : {AutoMinimize, ShowPopups})
        option->setCheckable(true);

    QMenu* account = menuBar()->addMenu(QStringLiteral("My account"));
    account->setObjectName(QStringLiteral("Myaccount1"));
    Login1 = makeAction(account, QStringLiteral("Login1"), QStringLiteral("Login"));
    Logout1 = makeAction(account, QStringLiteral("Logout1"), QStringLiteral("Logout"));

    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("Help1"));
    About1 = makeAction(help, QStringLiteral("About1"), QStringLiteral("About"));

    PopupRVMain = new QMenu(this);
    PopupRVMain->setObjectName(QStringLiteral("PopupRVMain"));
    Activate1 = makeAction(PopupRVMain, QStringLiteral("Activate1"), QStringLiteral("Connect"));
    Deactivate1 = makeAction(PopupRVMain, QStringLiteral("Deactivate1"), QStringLiteral("Disconnect"));
    Rename1 = makeAction(PopupRVMain, QStringLiteral("Rename1"), QStringLiteral("Rename"));
    Clean1 = makeAction(PopupRVMain, QStringLiteral("Clean1"), QStringLiteral("Remove empty folders"));
    PopupRVMain->addSeparator()->setObjectName(QStringLiteral("N2"));
    Delete1 = makeAction(PopupRVMain, QStringLiteral("Delete1"), QStringLiteral("Delete"));
}

// Every widget is made inside its parent: a finished group of widgets that is
// moved into another takes the window style again, widget by widget.
void TFrmMain::buildPages()
{
    auto* central = new QWidget(this);
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    PageControl = new QStackedWidget(central);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    TabEmptyList = buildEmptyListPage();
    TabList = buildListPage();
    TabNoDriverInstalled = buildNoDriverPage();
    TabProgress = buildProgressPage();
    for (QWidget* page : {TabEmptyList, TabList, TabNoDriverInstalled, TabProgress})
        PageControl->addWidget(page);
    PageControl->setCurrentWidget(TabEmptyList);

    column->addWidget(PageControl, 1);
    column->addWidget(buildBottomPanel(central));
}

QWidget* TFrmMain::buildEmptyListPage()
{
    auto* page = new QWidget(PageControl);
    page->setObjectName(QStringLiteral("TabEmptyList"));
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(28, 28, 28, 28);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(18);

    btnLogin = makeGlowButton(page, QStringLiteral("btnLogin"), QStringLiteral("Login"),
                              QStringLiteral("Login to your brindle account"),
                              tessel::resources::image(QStringLiteral("login.png")));
    btnRegister = makeGlowButton(page, QStringLiteral("btnRegister"), QStringLiteral("Register"),
                                 QStringLiteral("Register a new brindle account"),
                                 tessel::resources::image(QStringLiteral("register.png")));
    btnHelp = makeGlowButton(page, QStringLiteral("btnHelp"), QStringLiteral("Help"),
                             QStringLiteral("Read Tessel documentation"),
                             tessel::resources::image(QStringLiteral("help.png")));
    btnAddConfig = makeGlowButton(
        page, QStringLiteral("btnAddConfig"), QStringLiteral("Add bucket configuration manually"),
        QStringLiteral("Add a bucket by entering access key and secret that you have created in "
                       "the brindle dashboard at ")
            + tessel::deployment::webDomain(),
        QIcon());

    connect(btnAddConfig, &QPushButton::clicked, this,
            [this] { tessel::guarded(m_boxes, [this] { btnAddClick(); }); });

    grid->setRowStretch(0, 1);
    grid->addWidget(btnLogin, 1, 0);
    grid->addWidget(btnRegister, 1, 1);
    grid->addWidget(btnHelp, 1, 2);
    grid->addWidget(btnAddConfig, 2, 0, 1, 3);
    grid->setRowStretch(3, 1);
    return page;
}

QWidget* TFrmMain::buildListPage()
{
    auto* page = new QWidget(PageControl);
    page->setObjectName(QStringLiteral("TabList"));
    auto* layout = new QVBoxLayout(page);
    RVMain = new QTableWidget(0, 4, page);
    m_bucketRows = new NameColumnIndex(RVMain->model());
    RVMain->setObjectName(QStringLiteral("RVMain"));
    RVMain->setSelectionBehavior(QAbstractItemView::SelectRows);
    RVMain->setSelectionMode(QAbstractItemView::ExtendedSelection);
    RVMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RVMain->setContextMenuPolicy(Qt::CustomContextMenu);
    RVMain->verticalHeader()->hide();
    RVMain->verticalHeader()->setDefaultSectionSize(kRowHeight);
    RVMain->horizontalHeader()->setStretchLastSection(true);
    RVMain->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    RVMain->horizontalHeader()->setSectionsClickable(false);
    RVMain->setRowCount(kDesignRows);
    const QString headers[] = {QStringLiteral("  Bucket name  "), QStringLiteral("  Mount point  "),
                               QString(15, QLatin1Char(' ')), QStringLiteral("  Status  ")};
    for (int column = 0; column < 4; ++column) {
        setCell(column, 0, headers[column]);
        RVMain->setColumnWidth(column, kColumnWidths[column]);
    }
    connect(RVMain, &QTableWidget::clicked, this,
            [this] { tessel::guarded(m_boxes, [this] { RVMainClick(); }); });
    layout->addWidget(RVMain);
    return page;
}

QWidget* TFrmMain::buildProgressPage()
{
    auto* page = new QWidget(PageControl);
    page->setObjectName(QStringLiteral("TabProgress"));
    auto* layout = new QVBoxLayout(page);
    lblProgress = new QLabel(QStringLiteral("Please wait... working..."), page);
    lblProgress->setObjectName(QStringLiteral("lblProgress"));
    lblProgress->setAlignment(Qt::AlignCenter);
    lblProgress->setProperty("role", QStringLiteral("caption"));
    layout->addWidget(lblProgress);
    return page;
}

QFrame* TFrmMain::buildBottomPanel(QWidget* parent)
{
    pnlBottom = new QFrame(parent);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    auto* row = new QHBoxLayout(pnlBottom);
    row->setContentsMargins(12, 8, 12, 8);

    auto* left = new QVBoxLayout;
    auto* buttons = new QHBoxLayout;
    btnAdd = makeButton(pnlBottom, QStringLiteral("btnAdd"), QStringLiteral("Add"));
    btnEdit = makeButton(pnlBottom, QStringLiteral("btnEdit"), QStringLiteral("Edit"));
    btnActivate = makeButton(pnlBottom, QStringLiteral("btnActivate"), QStringLiteral("Connect"));
    btnDeactivate = makeButton(pnlBottom, QStringLiteral("btnDeactivate"), QStringLiteral("Disconnect"));
    for (QPushButton* button : {btnAdd, btnEdit, btnActivate, btnDeactivate})
        buttons->addWidget(button);
    connect(btnAdd, &QPushButton::clicked, this,
            [this] { tessel::guarded(m_boxes, [this] { btnAddClick(); }); });
    for (QPushButton* button : {btnEdit, btnActivate, btnDeactivate})
        button->hide();
    buttons->addStretch(1);

    lblWarning = new QLabel(pnlBottom);
    lblWarning->setObjectName(QStringLiteral("lblWarning"));
    lblWarning->hide();
    left->addLayout(buttons);
    left->addWidget(lblWarning);
    row->addLayout(left, 1);

    connectedLed = new UserLed(pnlBottom);
    connectedLed->setObjectName(QStringLiteral("connectedLed"));
    connectedLed->setToolTip(kLedHint);
    row->addWidget(connectedLed, 0, Qt::AlignRight | Qt::AlignVCenter);
    return pnlBottom;
}

void TFrmMain::buildTray()
{
    popupTrayIcon = new QMenu(this);
    popupTrayIcon->setObjectName(QStringLiteral("popupTrayIcon"));
    ShowbrindleTessel1 = makeAction(popupTrayIcon, QStringLiteral("ShowbrindleTessel1"),
                                    QStringLiteral("Show brindle Tessel"));
    popupTrayIcon->addSeparator()->setObjectName(QStringLiteral("N1"));
    QuitTessel1 = makeAction(popupTrayIcon, QStringLiteral("QuitTessel1"),
                             QStringLiteral("Quit brindle Tessel"));
    connect(QuitTessel1, &QAction::triggered, this, &TFrmMain::QuitTessel1Click);

    TrayIcon1 = new QSystemTrayIcon(tessel::resources::programIcon(), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(tessel::kApplicationTitle);
    TrayIcon1->setContextMenu(popupTrayIcon);
    balloonHint = kHidingBalloon;
    balloonFlags = QSystemTrayIcon::Information;
    TrayIcon1->show();
}

void TFrmMain::buildTimers()
{
    timerMinimize = makeTimer(this, QStringLiteral("timerMinimize"), 1000);
    timerStartup = makeTimer(this, QStringLiteral("timerStartup"), 5000);
    tmrStatRunner = makeTimer(this, QStringLiteral("tmrStatRunner"), 5000);
    tmrCheckWinFsp = makeTimer(this, QStringLiteral("tmrCheckWinFsp"), 3000);
    connect(timerMinimize, &QTimer::timeout, this,
            [this] { tessel::guarded(m_boxes, [this] { timerMinimizeTimer(); }); });
    connect(timerStartup, &QTimer::timeout, this, &TFrmMain::timerStartupTimer);
    connect(tmrCheckWinFsp, &QTimer::timeout, this, &TFrmMain::tmrCheckWinFspTimer);
}

QString TFrmMain::dataFolder(tessel::Platform& platform)
{
    const QChar delimiter = platform.pathDelimiter();
    return platform.roamingDataFolder() + delimiter + QStringLiteral("brindle") + delimiter
           + QStringLiteral("Tessel") + delimiter;
}

void TFrmMain::FormCreate()
{
    MachineId = getMachineGuid();
    uploadStatistics();

    const QChar delimiter = m_platform.pathDelimiter();
    m_platform.forceDirectories(dataFolder(m_platform) + QStringLiteral("cache"));

    AppDataFolder = dataFolder(m_platform);
    ConfigFile = AppDataFolder + QStringLiteral("brdtessel.conf");
    SettingsFile = AppDataFolder + QStringLiteral("brdtesselSettings.conf");
    TempFolder = m_platform.tempFolder() + delimiter;
    RCCommand = QStringLiteral("rcbrd.exe");
    m_store = std::make_unique<tessel::ConfigStore>(AppDataFolder, ConfigFile, SettingsFile);
    m_store->secureDataFolder();
    removeDownloadLeftovers();

    Configs.clear();

    setWindowTitle(tessel::kApplicationTitle + QStringLiteral(" v") + tessel::kVersion);
    firstStartup = true;

    try {
        m_store->migrateApplicationSettings();
    } catch (...) {
        m_boxes.showMessage(kMigrationFailed);
    }

    checkSession();
    deleteOldLog();

    AutoMinimize->setChecked(m_store->getAppValue(QStringLiteral("autoMinimize")) == u"true");
    ShowPopups->setChecked(m_store->getAppValue(QStringLiteral("showPopupNotifications")) == u"true");

    openNotificationChannel();
}

void TFrmMain::deleteOldLog()
{
    QFile log(AppDataFolder + QStringLiteral("log.txt"));
    if (log.exists() && !log.remove())
        throw tessel::Error(QStringLiteral("Cannot delete file \"%1\": %2")
                                .arg(log.fileName(), log.errorString()));
}

void TFrmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous())
        return;
    // The show steps run once the window is on the screen, so that the user
    // sees it while the slower steps work.
    QMetaObject::invokeMethod(
        this, [this] { tessel::guarded(m_boxes, [this] { FormShow(); }); }, Qt::QueuedConnection);
}

void TFrmMain::FormShow()
{
    if (!isWinFspInstalled()) {
        btnAdd->setEnabled(false);
        PageControl->setCurrentWidget(TabNoDriverInstalled);
        if (m_boxes.confirm(ModalBoxes::Icon::Information, driverQuestion()))
            m_platform.openUrl(tessel::deployment::driverPage());
        tmrCheckWinFsp->start();
        checkDiskSpace();
        return;
    }

    if (!QFile::exists(AppDataFolder + RCCommand) && !downloadEngine())
        return;

    if (!checkConnectivity()) {
        // A request to end cut the check short: the run ends without a word.
        if (tessel::endRequested())
            return;
        m_boxes.showMessage(kNoInternet);
        tessel::terminateApplication(tessel::kExitOnError);
        return;
    }

    if (firstStartup) {
        reloadConfiguration();
        if (QFile::exists(AppDataFolder + RCCommand))
            timerMinimize->start();
    }

    checkDiskSpace();
}

void TFrmMain::FormDestroy()
{
    // The engines may take a while to unmount; the program is gone for the
    // user. A dialog or box that was open when the run was asked to end
    // stays on the screen until it is hidden: its modal run has ended.
    for (QWidget* window : QApplication::topLevelWidgets())
        window->hide();
    TrayIcon1->hide();
    // What the channel could not show in the last second keeps its note.
    if (m_notShown)
        m_notShown->flush();
    stopStatusPoll();
    try {
        disconnectAll();
    } catch (...) {
        // Engines that cannot be stopped any more are left to end with the program.
    }
}

QString TFrmMain::getMachineGuid()
{
    return m_platform.machineGuid();
}

bool TFrmMain::isWinFspInstalled()
{
    return m_platform.isDriverInstalled();
}

void TFrmMain::checkDiskSpace()
{
    const tessel::DiskSpace disk = m_platform.diskSpace();
    // A drive that reports no size at all counts as having room, like one that
    // reports nothing.
    const qint64 percent = disk.size == 0 ? 100 : (disk.free * 100) / disk.size;
    if (percent >= 20) {
        lblWarning->hide();
        return;
    }
    balloonHint = QStringLiteral("Only %1% of the disk space is free. You need to free up disk "
                                 "space or Tessel might not work as expected.")
                      .arg(percent);
    balloonFlags = QSystemTrayIcon::Warning;
    showBalloonHint();
    lblWarning->setText(QStringLiteral("Local disk (C:) almost full!"));
    lblWarning->show();
}

void TFrmMain::showBalloonHint()
{
    TrayIcon1->showMessage(tessel::kApplicationTitle, balloonHint, balloonFlags);
}

void TFrmMain::tmrCheckWinFspTimer()
{
    tmrCheckWinFsp->stop();
    if (!isWinFspInstalled())
        tmrCheckWinFsp->start();
}

void TFrmMain::timerMinimizeTimer()
{
    timerMinimize->stop();
    if (store().getAppValue(QStringLiteral("autoMinimize")) == u"true")
        hideToTray();
}

void TFrmMain::timerStartupTimer()
{
    timerStartup->stop();
}

std::function<void()> TFrmMain::guardedHandler(void (TFrmMain::*handler)())
{
    return [this, handler] { tessel::guarded(m_boxes, [this, handler] { (this->*handler)(); }); };
}

void TFrmMain::Exit1Click()
{
    tessel::terminateApplication();
}

void TFrmMain::QuitTessel1Click()
{
    tessel::terminateApplication();
}

