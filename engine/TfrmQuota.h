#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// Asks what to do when a bucket's quota was exceeded at its last mount.
class TfrmQuota : public QDialog {
    Q_OBJECT
public:
    enum ModalResult { Cancel = 2, Abort = 3, Retry = 4, Close = 8 };

    explicit TfrmQuota(QWidget* parent = nullptr);

    // Runs the window and returns its ModalResult.
    int ShowModal();

    // The close box ends the window with Cancel.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    // The window has no cancel button: Esc does nothing, since Cancel would
    // answer like Retry.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* HTMLabel1;
    QPushButton* btnClose;
    QPushButton* btnOpenCache;
    QPushButton* btnRetry;
};
