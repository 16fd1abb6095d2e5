// The main window's life in the notification area: hiding to the tray and
// coming back, the Settings and Help menus, the about box and the Help button
// of the empty-list page.

#include "TFrmMain.h"

#include "ConfigStore.h"
#include "Deployment.h"
#include "Platform.h"
#include "StandardError.h"
#include "TApplication.h"
#include "TfrmAbout.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

namespace {

// Tells the window when the application is asked to end: the application
// then closes its windows, and that close must not hide to the tray.
class QuitWatch : public QObject {
public:
    QuitWatch(QObject* parent, bool& quitRequested) : QObject(parent), m_quitRequested(quitRequested)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == qApp && event->type() == QEvent::Quit)
            m_quitRequested = true;
        return false;
    }

private:
    bool& m_quitRequested;
};

} // namespace

void TFrmMain::connectTrayAndMenus()
{
    new QuitWatch(this, m_quitRequested);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this, restore = guardedHandler(&TFrmMain::TrayIcon1DblClick)](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    restore();
            });
    connect(ShowbrindleTessel1, &QAction::triggered, this, guardedHandler(&TFrmMain::ShowbrindleTessel1Click));
    // A click flips a checkable item's mark before its handler runs; the
    // handlers flip it themselves, once the setting is written.
    connect(AutoMinimize, &QAction::triggered, this,
            [this, toggle = guardedHandler(&TFrmMain::AutoMinimizeClick)](bool checked) {
                AutoMinimize->setChecked(!checked);
                toggle();
            });
    connect(ShowPopups, &QAction::triggered, this,
            [this, toggle = guardedHandler(&TFrmMain::ShowPopupsClick)](bool checked) {
                ShowPopups->setChecked(!checked);
                toggle();
            });
    connect(About1, &QAction::triggered, this, guardedHandler(&TFrmMain::About1Click));
    connect(btnHelp, &QPushButton::clicked, this, guardedHandler(&TFrmMain::btnHelpClick));
}

void TFrmMain::closeEvent(QCloseEvent* event)
{
    if (m_quitRequested) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    tessel::guarded(m_boxes, [this] { FormCloseQuery(); });
}

void TFrmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        m_restoring = false;
    // Only a shown window that becomes minimized goes to the tray; hiding
    // sets the minimized state of a window that is already gone. While a
    // restore is under way, a window manager may still report the window
    // minimized for a moment after it maps it again: that is no minimize of
    // the user's.
    if (event->type() == QEvent::WindowStateChange && isVisible() && isMinimized() && !m_restoring)
        tessel::guarded(m_boxes, [this] { ApplicationEvents1Minimize(); });
}

bool TFrmMain::hideToTray()
{
    m_restoring = false;
    if (!systemTrayAvailable()) {
        showMinimized();
        return false;
    }
    hide();
    setWindowState(windowState() | Qt::WindowMinimized);
    return true;
}

void TFrmMain::FormCloseQuery()
{
    if (hideToTray())
        showBalloonHint();
}

void TFrmMain::ApplicationEvents1Minimize()
{
    if (!hideToTray())
        return;
    balloonHint = kHidingBalloon;
    balloonFlags = QSystemTrayIcon::Information;
    showBalloonHint();
}

void TFrmMain::TrayIcon1DblClick()
{
    // A hidden window runs its show steps when it is shown; a shown one does not.
    if (!isVisible() || isMinimized())
        m_restoring = true;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TFrmMain::ShowbrindleTessel1Click()
{
    TrayIcon1DblClick();
}

void TFrmMain::AutoMinimizeClick()
{
    toggleAppOption(AutoMinimize, QStringLiteral("autoMinimize"));
}

void TFrmMain::ShowPopupsClick()
{
    toggleAppOption(ShowPopups, QStringLiteral("showPopupNotifications"));
}

void TFrmMain::toggleAppOption(QAction* option, const QString& valueName)
{
    const bool checked = option->isChecked();
    store().setAppValue(valueName, checked ? QStringLiteral("false") : QStringLiteral("true"));
    option->setChecked(!checked);
}

void TFrmMain::About1Click()
{
    dialogs.frmAbout->lblVersion->setText(tessel::kVersion);
    dialogs.frmAbout->exec();
}

void TFrmMain::btnHelpClick()
{
    m_platform.openUrl(tessel::deployment::helpPage());
}
