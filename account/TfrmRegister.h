#pragma once

#include <QDialog>

// Registers a new account at the service.
class TfrmRegister : public QDialog {
    Q_OBJECT
public:
    explicit TfrmRegister(QWidget* parent = nullptr);
};
