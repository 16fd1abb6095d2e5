#pragma once

#include "AccountWindow.h"

class QLineEdit;
class QPushButton;

namespace tessel {
class AccountHost;
class ModalBoxes;
} // namespace tessel

// Signs the user in to the service through the main window. Created once and
// reused: its fields keep what was typed last.
class TfrmLogin : public tessel::AccountWindow {
    Q_OBJECT
public:
    TfrmLogin(tessel::AccountHost& host, tessel::ModalBoxes& boxes, QWidget* parent = nullptr);

    QLineEdit* edUserName;
    QLineEdit* edPassword;
    QPushButton* btnCancel;
    QPushButton* btnLogin;

    // Signs in with the fields as typed; closes with OK on success.
    void btnLoginClick();
    void btnCancelClick();

private:
    tessel::AccountHost& m_host;
    tessel::ModalBoxes& m_boxes;
};
