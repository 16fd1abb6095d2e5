#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TfrmCacheInformation;
class TfrmProgress;

namespace tessel {
class ModalBoxes;
class Platform;
class SettingsHost;
} // namespace tessel

// The bucket settings dialog: adds a bucket or changes a listed one. It is
// created once and reused, so its controls keep what the last use left, except
// what addBucket and editBucket set.
class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    TfrmSettings(tessel::Platform& platform, tessel::ModalBoxes& boxes, QWidget* parent = nullptr);

    // Called once, when every window exists.
    void attach(tessel::SettingsHost* host, TfrmProgress* progress,
                TfrmCacheInformation* cacheInformation);

    // Prepares the dialog for a new bucket and shows it modally.
    void addBucket();
    // Fills the dialog from the stored values of a listed bucket and shows it modally.
    void editBucket(const QString& bucketName);
    // Refills the drive list with the free letters E: to Z:.
    void RefreshDriveList();

    QGroupBox* GroupBox1;
    QLabel* lblBucketName;
    QLineEdit* edBucketName;
    QLabel* lblBucketID;
    QLineEdit* edBucketID;
    QLabel* lblAccessKey;
    QLineEdit* edAccessKey;
    QLabel* lblSecretKey;
    QLineEdit* edSecretKey;
    QTabWidget* NB1;
    QWidget* pgDrive;
    QLabel* lblSelectDriveLetter;
    QComboBox* cmbDriveLetter;
    QWidget* pgFolder;
    QLineEdit* edFolder;
    QPushButton* btnSelectFolder;
    QLabel* lblFolderInfo;
    QGroupBox* grpCache;
    QCheckBox* checkUseDefaultCacheLocation;
    QLineEdit* edCacheFolder;
    QPushButton* btnSelectCacheFolder;
    QCheckBox* chkCache;
    QCheckBox* chkAutoActivate;
    QCheckBox* chkNetwork;
    QFrame* Panel1;
    QPushButton* btnCancel;
    QPushButton* btnSave;

public slots:
    // The dialog ends only through Cancel or a completed Save: Esc and the
    // window manager's close request do nothing.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void FormShow();
    void btnSaveClick();
    void btnSelectFolderClick();
    void btnSelectCacheFolderClick();
    void checkUseDefaultCacheLocationClick();
    void chkCacheClick();

private:
    void createControls();
    void arrangeControls();
    void arrangeTabOrder();
    void lowerCaseBucketName(const QString& text);
    // Writes the bucket; returns early, writing nothing, when the name is refused.
    void save();
    // Writes a new bucket's engine section and own file, in Save's order.
    void writeNewBucket(const QString& bucketName);
    void writeOwnSettings(const QString& bucketName);
    void showProgress();
    QString mountpoint() const;

    tessel::Platform& m_platform;
    tessel::ModalBoxes& m_boxes;
    tessel::SettingsHost* m_host = nullptr;
    TfrmProgress* m_progress = nullptr;
    TfrmCacheInformation* m_cacheInformation = nullptr;
    // Systems without drive letters mount every bucket to a folder.
    const bool m_hasDriveLetters;
    // True while a new bucket is added, false while a listed one is edited.
    bool m_newBucket = false;
};
