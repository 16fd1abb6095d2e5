/*
 * The registration dialog on the shared AccountWindow frame, with e-mail and password edits. A
 * click on Register checks the fields locally, then sends them with the host's machine identifier
 * through a fresh AccountClient. It then shows either the service's failure text or the
 * confirmation. The logo from the base frame is shrunk by the same factor as the layout, and the
 * window can be resized, unlike the login dialog.
 */
#include "TfrmRegister.h"

#include "AccountClient.h"
#include "AccountHost.h"
#include "ModalBoxes.h"
#include "Resources.h"
#include "StandardError.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

namespace {

const QString kHeading =
    QStringLiteral("<FONT  size=\"14\"><P align=\"center\">Register new brindle account</P></FONT>");
const QString kRegistered = QStringLiteral(
    "A validation link has been sent to your email address. Please click on the link to validate "
    "your account.");
// The window's layout is made at 216 pixels per inch, with a client area of
// 743 x 623; on a screen of 96 it is 330 x 277, and its logo shrinks with it.
constexpr QSize kClientSize(330, 277);
// About 0.444: 743 x 623 scaled by it is 330 x 277, which matches kClientSize.
constexpr qreal kLayoutScale = 96.0 / 216.0;

} // namespace

TfrmRegister::TfrmRegister(tessel::AccountHost& host, tessel::ModalBoxes& boxes, QWidget* parent)
    : AccountWindow(kHeading, parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                                          | Qt::WindowCloseButtonHint),
      m_host(host), m_boxes(boxes)
{
    setObjectName(QStringLiteral("frmRegister"));
    setWindowTitle(QStringLiteral("Register account"));
    setWindowIcon(tessel::resources::programIcon());
    setSizeGripEnabled(true);
    const QPixmap logo = Image1->pixmap();
    // The base constructor set the full-size picture, so it is scaled here; a 432 x 216 logo
    // becomes 192 x 96.
    Image1->setPixmap(logo.scaled(logo.size() * kLayoutScale, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    edEmail = addLabeledEdit(QStringLiteral("edEmail"), QStringLiteral("Email"), false);
    edPassword = addLabeledEdit(QStringLiteral("edPassword"), QStringLiteral("Password"), true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnRegister = new QPushButton(QStringLiteral("Register"));
    btnRegister->setObjectName(QStringLiteral("btnRegister"));
    addButtons(btnCancel, btnRegister);

    // Cancel closes the dialog directly, without going through guarded as Register does.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnRegister, &QPushButton::clicked, this,
            [this] { tessel::guarded(m_boxes, [this] { btnRegisterClick(); }); });
    resize(kClientSize);
}

bool TfrmRegister::isEmailAddress(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() && match.capturedLength() > 0 && match.capturedLength() == text.size();
}

void TfrmRegister::btnRegisterClick()
{
    const QString email = edEmail->text();
    const QString password = edPassword->text();
    // Empty fields are reported before the format check, so an empty e-mail never reaches the
    // pattern.
    if (email.isEmpty()) {
        m_boxes.showMessage(QStringLiteral("Please enter your email address."));
        return;
    }
    if (password.isEmpty()) {
        m_boxes.showMessage(QStringLiteral("Please enter your password."));
        return;
    }
    if (!isEmailAddress(email)) {
        m_boxes.showMessage(QStringLiteral("Please enter a valid email address."));
        return;
    }
    const QString failure = registerAccount(email, password, m_host.machineId());
    if (!failure.isEmpty()) {
        m_boxes.showMessage(failure);
        return;
    }
    // On success the dialog shows the confirmation and closes with reject, the same result as
    // Cancel.
    m_boxes.showMessage(kRegistered);
    reject();
}

QString TfrmRegister::registerAccount(const QString& email, const QString& password,
                                      const QString& fingerprint)
{
    // Blocks until the request ends or fails within the default limits.
    return tessel::account::AccountClient().requestRegistration(email, password, fingerprint);
}
