#pragma once

#include <QDialog>

// The bucket settings dialog: adds a bucket or changes a listed one.
class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSettings(QWidget* parent = nullptr);
};
