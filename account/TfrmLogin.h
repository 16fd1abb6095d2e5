#pragma once

#include <QDialog>

// Signs the user in to the service.
class TfrmLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogin(QWidget* parent = nullptr);
};
