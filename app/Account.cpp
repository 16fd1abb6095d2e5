// The main window's account part: the requests to the service's account API,
// the session check with its popup, the "My account" menu and the empty-list
// page's Login and Register buttons.

#include "TFrmMain.h"

#include "AccountClient.h"
#include "ConfigStore.h"
#include "Deployment.h"
#include "ModalBoxes.h"
#include "Platform.h"
#include "PopupBox.h"
#include "StandardError.h"
#include "TfrmLogin.h"
#include "TfrmRegister.h"

#include <QAction>
#include <QPushButton>

using tessel::account::AccountClient;

namespace {

const QString kSignedInPopup = QStringLiteral(
    "<P align=\"center\"><IMG src=\"res://logo_shadow\"></P><BR>"
    "<P align=\"center\"><FONT  size=\"16\" face=\"Arial\">"
    "<B>You are logged in to your brindle account</B>"
    "</FONT></P>");
constexpr int kSignedInPopupMs = 20000;
const QString kLogoutQuestion = QStringLiteral("Are you sure you want to logout?");
const QString kToken = QStringLiteral("token");
const QString kSecret = QStringLiteral("secret");

// A sign-in value as it is stored: the hexadecimal form of its bytes in the
// system's code page.
QString storedForm(const QString& text)
{
    return tessel::stringToHex(text.toLocal8Bit());
}

QString fromStoredForm(const QString& hex)
{
    return QString::fromLocal8Bit(tessel::hexToString(hex));
}

} // namespace

void TFrmMain::connectAccount()
{
    connect(Login1, &QAction::triggered, this, guardedHandler(&TFrmMain::Login1Click));
    connect(Logout1, &QAction::triggered, this, guardedHandler(&TFrmMain::Logout1Click));
    connect(btnLogin, &QPushButton::clicked, this, guardedHandler(&TFrmMain::btnLoginClick));
    connect(btnRegister, &QPushButton::clicked, this, guardedHandler(&TFrmMain::btnRegisterClick));
}

bool TFrmMain::login(const QString& username, const QString& password, const QString& fingerprint)
{
    try {
        const std::optional<tessel::account::SignIn> signIn =
            AccountClient().requestSignIn(username, password, fingerprint);
        if (!signIn)
            return false;
        // Token and secret are stored together or not at all, even when the
        // program is killed: a new token beside an old secret would belong to
        // no session.
        store().setAppValues({{kToken, storedForm(signIn->token)}, {kSecret, storedForm(signIn->secret)}});
        Login1->setEnabled(false);
        Logout1->setEnabled(true);
        return true;
    } catch (...) {
        return false;
    }
}

bool TFrmMain::checkAuth(const QString& token, const QString& secret, const QString& fingerprint)
{
    return AccountClient().requestSessionCheck(token, secret, fingerprint);
}

QString TFrmMain::getMyIp()
{
    return AccountClient().requestPublicAddress();
}

QString TFrmMain::GetComputerNameFromWindows()
{
    // The short name of the machine, as the network knows it, in 15 characters.
    return m_platform.computerName().section(QLatin1Char('.'), 0, 0).left(15);
}

bool TFrmMain::uploadStatistics()
{
    const QString computerName = GetComputerNameFromWindows();
    const QString address = getMyIp();
    return AccountClient().requestStatistics(
        tessel::account::statisticsRecord(MachineId, computerName, address),
        tessel::deployment::statisticsKey());
}

bool TFrmMain::checkConnectivity()
{
    return getMyIp() != tessel::account::kAnonymous;
}

void TFrmMain::checkSession()
{
    const QString token = fromStoredForm(store().getAppValue(kToken));
    const QString secret = fromStoredForm(store().getAppValue(kSecret));
    if (token.isEmpty() || secret.isEmpty()) {
        Login1->setEnabled(true);
        Logout1->setEnabled(false);
        btnLogin->setEnabled(true);
        btnRegister->setEnabled(true);
        return;
    }
    if (!checkAuth(token, secret, MachineId))
        return;
    Login1->setEnabled(false);
    Logout1->setEnabled(true);
    btnLogin->setEnabled(false);
    btnRegister->setEnabled(false);
    showSignedInPopup();
}

void TFrmMain::showSignedInPopup()
{
    tessel::PopupMessage* popup = Msg2->add();
    popup->setText(kSignedInPopup);
    popup->setMaxDuration(kSignedInPopupMs);
    popup->setRounded(true);
    popup->setShadow(true);
    popup->Show();
}

void TFrmMain::Login1Click()
{
    if (dialogs.frmLogin->exec() == QDialog::Accepted) {
        Login1->setEnabled(false);
        Logout1->setEnabled(true);
    }
}

void TFrmMain::Logout1Click()
{
    if (!m_boxes.confirm(tessel::ModalBoxes::Icon::Question, kLogoutQuestion))
        return;
    store().setAppValues({{kToken, QString()}, {kSecret, QString()}});
    Login1->setEnabled(true);
    Logout1->setEnabled(false);
}

void TFrmMain::btnLoginClick()
{
    dialogs.frmLogin->exec();
}

void TFrmMain::btnRegisterClick()
{
    dialogs.frmRegister->exec();
}
