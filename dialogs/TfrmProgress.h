#pragma once

#include <QDialog>

class QLabel;

// A borderless window with the program's logo, shown on top while a bucket is saved.
class TfrmProgress : public QDialog {
    Q_OBJECT
public:
    explicit TfrmProgress(QWidget* parent = nullptr);

    QLabel* Image1;
};
