/*
 * The login dialog: two edits and two buttons on the shared AccountWindow frame, fixed in size and
 * centred on its screen. A click on Login passes the typed name, the password and the host's
 * machine identifier to AccountHost::login. The dialog closes with accept only when that call
 * returns true.
 */
#include "TfrmLogin.h"

#include "AccountHost.h"
#include "ModalBoxes.h"
#include "StandardError.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {

const QString kHeading = QStringLiteral("<FONT  size=\"20\"><P align=\"center\">Login</P></FONT>");

} // namespace

TfrmLogin::TfrmLogin(tessel::AccountHost& host, tessel::ModalBoxes& boxes, QWidget* parent)
    : AccountWindow(kHeading, parent,
                    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                        | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_host(host), m_boxes(boxes)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("brindle account"));

    edUserName = addLabeledEdit(QStringLiteral("edUserName"), QStringLiteral("Username"), false);
    edPassword = addLabeledEdit(QStringLiteral("edPassword"), QStringLiteral("Password"), true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnLogin = new QPushButton(QStringLiteral("Login"));
    btnLogin->setObjectName(QStringLiteral("btnLogin"));
    addButtons(btnCancel, btnLogin);

    connect(btnCancel, &QPushButton::clicked, this,
            [this] { tessel::guarded(m_boxes, [this] { btnCancelClick(); }); });
    connect(btnLogin, &QPushButton::clicked, this,
            [this] { tessel::guarded(m_boxes, [this] { btnLoginClick(); }); });
    setFixedSize(334, 342);
    // Centres the dialog on the available area of its screen when it has one; otherwise the
    // position is left as it is.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfrmLogin::btnLoginClick()
{
    // Any false from login, a network failure included, shows the same message and leaves the
    // dialog open with its fields as typed.
    if (m_host.login(edUserName->text(), edPassword->text(), m_host.machineId()))
        accept();
    else
        m_boxes.showMessage(QStringLiteral("Incorrect username or password"));
}

void TfrmLogin::btnCancelClick()
{
    reject();
}
