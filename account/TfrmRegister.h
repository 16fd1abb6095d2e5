#pragma once

#include "AccountWindow.h"

class QLineEdit;
class QPushButton;

namespace tessel {
class AccountHost;
class ModalBoxes;
} // namespace tessel

// Registers a new account at the service. Created once and reused: its fields
// keep what was typed last.
class TfrmRegister : public tessel::AccountWindow {
    Q_OBJECT
public:
    TfrmRegister(tessel::AccountHost& host, tessel::ModalBoxes& boxes, QWidget* parent = nullptr);

    QLineEdit* edEmail;
    QLineEdit* edPassword;
    QPushButton* btnCancel;
    QPushButton* btnRegister;

    // Checks the fields and registers; closes once the service took the account.
    void btnRegisterClick();
    // "" when the service registered the account, else the text to show.
    QString registerAccount(const QString& email, const QString& password, const QString& fingerprint);
    // True when the whole text is an e-mail address as the service takes it.
    static bool isEmailAddress(const QString& text);

private:
    tessel::AccountHost& m_host;
    tessel::ModalBoxes& m_boxes;
};
