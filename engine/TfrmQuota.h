#pragma once

#include <QDialog>

// Asks what to do when a bucket's quota was exceeded at its last mount.
class TfrmQuota : public QDialog {
    Q_OBJECT
public:
    explicit TfrmQuota(QWidget* parent = nullptr);
};
