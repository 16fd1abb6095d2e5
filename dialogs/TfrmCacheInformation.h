#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// Warns that most programs cannot open or save files in a bucket mounted
// without a local file cache.
class TfrmCacheInformation : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCacheInformation(QWidget* parent = nullptr);

    QLabel* HTMLabel1;
    QPushButton* btnClose;

private slots:
    void btnCloseClick();
};
