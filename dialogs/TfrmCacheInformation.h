#pragma once

#include <QDialog>

// Explains the full local cache before the user switches it on.
class TfrmCacheInformation : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCacheInformation(QWidget* parent = nullptr);
};
