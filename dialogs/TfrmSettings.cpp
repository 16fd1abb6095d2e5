#include "TfrmSettings.h"

#include "BucketName.h"
#include "ConfigStore.h"
#include "Deployment.h"
#include "ModalBoxes.h"
#include "Platform.h"
#include "SettingsHost.h"
#include "StandardError.h"
#include "Text.h"
#include "TfrmCacheInformation.h"
#include "TfrmProgress.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The value that keeps the stored secret key when an edited bucket is saved.
const QString kHidden = QStringLiteral("hidden");

bool isBlank(const QString& text)
{
    return tessel::trimControls(text).isEmpty();
}

bool isTrueIgnoringCase(const QString& value)
{
    return value.toLower() == u"true";
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// An edited key is written only when the user typed something other than the
// placeholder.
bool replacesStored(const QString& text)
{
    const QString trimmed = tessel::trimControls(text);
    return !trimmed.isEmpty() && trimmed != kHidden;
}

QLabel* labelFor(QLineEdit* edit, const QString& objectName, const QString& caption)
{
    auto* label = new QLabel(caption, edit->parentWidget());
    label->setObjectName(objectName);
    label->setBuddy(edit);
    return label;
}

QLineEdit* lineEdit(QWidget* parent, const QString& objectName, const QString& text = QString())
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(objectName);
    return edit;
}

QCheckBox* checkBox(QWidget* parent, const QString& objectName, const QString& caption)
{
    auto* box = new QCheckBox(caption, parent);
    box->setObjectName(objectName);
    return box;
}

// No button of the dialog reacts to Enter unless it has the focus.
QPushButton* button(QWidget* parent, const QString& objectName, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// A hidden field keeps its place, so that the controls below it do not move.
void keepPlaceWhenHidden(QWidget* widget)
{
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

} // namespace

TfrmSettings::TfrmSettings(tessel::Platform& platform, tessel::ModalBoxes& boxes, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_platform(platform),
      m_boxes(boxes),
      m_hasDriveLetters(platform.driveType(QLatin1Char('E')) != tessel::DriveType::NoDriveLetters)
{
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Bucket Settings"));
    setModal(true);
    setFixedSize(522, 485);

    createControls();
    arrangeControls();
    arrangeTabOrder();
    if (!m_hasDriveLetters) {
        const int drivePage = NB1->indexOf(pgDrive);
        NB1->setTabEnabled(drivePage, false);
        NB1->setTabToolTip(drivePage, QStringLiteral("This system has no drive letters: "
                                                     "buckets are mounted to folders"));
        NB1->setCurrentWidget(pgFolder);
    }

    connect(edBucketName, &QLineEdit::textEdited, this, &TfrmSettings::lowerCaseBucketName);
    connect(checkUseDefaultCacheLocation, &QCheckBox::toggled, this,
            &TfrmSettings::checkUseDefaultCacheLocationClick);
    connect(chkCache, &QCheckBox::toggled, this, &TfrmSettings::chkCacheClick);
    connect(btnSelectFolder, &QPushButton::clicked, this, &TfrmSettings::btnSelectFolderClick);
    connect(btnSelectCacheFolder, &QPushButton::clicked, this,
            &TfrmSettings::btnSelectCacheFolderClick);
    connect(btnSave, &QPushButton::clicked, this, &TfrmSettings::btnSaveClick);
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

void TfrmSettings::createControls()
{
    GroupBox1 = new QGroupBox(QStringLiteral("Bucket Settings"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));

    edBucketName = lineEdit(GroupBox1, QStringLiteral("edBucketName"));
    edBucketName->setMaxLength(12);
    lblBucketName = labelFor(edBucketName, QStringLiteral("lblBucketName"), QStringLiteral("Bucket Name"));
    edBucketID = lineEdit(GroupBox1, QStringLiteral("edBucketID"));
    lblBucketID = labelFor(edBucketID, QStringLiteral("lblBucketID"), QStringLiteral("Bucket ID"));
    edAccessKey = lineEdit(GroupBox1, QStringLiteral("edAccessKey"));
    lblAccessKey = labelFor(edAccessKey, QStringLiteral("lblAccessKey"), QStringLiteral("Access Key"));
    edSecretKey = lineEdit(GroupBox1, QStringLiteral("edSecretKey"));
    lblSecretKey = labelFor(edSecretKey, QStringLiteral("lblSecretKey"), QStringLiteral("Secret Key"));

    NB1 = new QTabWidget(GroupBox1);
    NB1->setObjectName(QStringLiteral("NB1"));
    pgDrive = new QWidget;
    pgDrive->setObjectName(QStringLiteral("pgDrive"));
    NB1->addTab(pgDrive, QStringLiteral("Mount to drive"));
    lblSelectDriveLetter = new QLabel(QStringLiteral("Select drive letter"), pgDrive);
    lblSelectDriveLetter->setObjectName(QStringLiteral("lblSelectDriveLetter"));
    cmbDriveLetter = new QComboBox(pgDrive);
    cmbDriveLetter->setObjectName(QStringLiteral("cmbDriveLetter"));
    lblSelectDriveLetter->setBuddy(cmbDriveLetter);
    pgFolder = new QWidget;
    pgFolder->setObjectName(QStringLiteral("pgFolder"));
    NB1->addTab(pgFolder, QStringLiteral("Mount to folder"));
    edFolder = lineEdit(pgFolder, QStringLiteral("edFolder"), QStringLiteral("c:\\"));
    edFolder->setReadOnly(true);
    btnSelectFolder = button(pgFolder, QStringLiteral("btnSelectFolder"), QStringLiteral("..."));
    lblFolderInfo = new QLabel(
        QStringLiteral("Bucket name will be added as a sub folder of selected folder"), pgFolder);
    lblFolderInfo->setObjectName(QStringLiteral("lblFolderInfo"));

    grpCache = new QGroupBox(QStringLiteral("Cache settings"), GroupBox1);
    grpCache->setObjectName(QStringLiteral("grpCache"));
    checkUseDefaultCacheLocation = checkBox(grpCache, QStringLiteral("checkUseDefaultCacheLocation"),
                                            QStringLiteral("Use default location"));
    edCacheFolder = lineEdit(grpCache, QStringLiteral("edCacheFolder"), QStringLiteral("default"));
    edCacheFolder->setReadOnly(true);
    edCacheFolder->setEnabled(false);
    edCacheFolder->hide();
    keepPlaceWhenHidden(edCacheFolder);
    btnSelectCacheFolder = button(grpCache, QStringLiteral("btnSelectCacheFolder"), QStringLiteral("..."));
    btnSelectCacheFolder->hide();
    keepPlaceWhenHidden(btnSelectCacheFolder);
    chkCache = checkBox(grpCache, QStringLiteral("chkCache"), QStringLiteral("Minimal local file cache"));

    chkAutoActivate = checkBox(GroupBox1, QStringLiteral("chkAutoActivate"), QStringLiteral("Activate on login"));
    chkNetwork = checkBox(GroupBox1, QStringLiteral("chkNetwork"), QStringLiteral("Mount as network drive"));

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::NoFrame);
    btnCancel = button(Panel1, QStringLiteral("btnCancel"), QStringLiteral("Cancel"));
    btnSave = button(Panel1, QStringLiteral("btnSave"), QStringLiteral("Save"));
}

void TfrmSettings::arrangeControls()
{
    auto* fields = new QGridLayout(GroupBox1);
    fields->setHorizontalSpacing(16);
    fields->addWidget(lblBucketName, 0, 0);
    fields->addWidget(lblAccessKey, 0, 1);
    fields->addWidget(edBucketName, 1, 0);
    fields->addWidget(edAccessKey, 1, 1);
    fields->addWidget(lblBucketID, 2, 0);
    fields->addWidget(lblSecretKey, 2, 1);
    fields->addWidget(edBucketID, 3, 0);
    fields->addWidget(edSecretKey, 3, 1);
    fields->addWidget(NB1, 4, 0, 1, 2);
    fields->addWidget(grpCache, 5, 0, 1, 2);
    fields->addWidget(chkAutoActivate, 6, 0, 1, 2);
    fields->addWidget(chkNetwork, 7, 0, 1, 2);
    fields->setRowStretch(8, 1);

    auto* drive = new QVBoxLayout(pgDrive);
    drive->addWidget(lblSelectDriveLetter);
    drive->addWidget(cmbDriveLetter, 0, Qt::AlignLeft);
    drive->addStretch();
    cmbDriveLetter->setMinimumWidth(100);

    auto* folder = new QGridLayout(pgFolder);
    folder->addWidget(edFolder, 0, 0);
    folder->addWidget(btnSelectFolder, 0, 1);
    folder->addWidget(lblFolderInfo, 1, 0, 1, 2);
    folder->setRowStretch(2, 1);

    auto* cache = new QGridLayout(grpCache);
    cache->addWidget(checkUseDefaultCacheLocation, 0, 0);
    cache->addWidget(chkCache, 0, 1, Qt::AlignRight);
    auto* cacheFolder = new QHBoxLayout;
    cacheFolder->addWidget(edCacheFolder);
    cacheFolder->addWidget(btnSelectCacheFolder);
    cache->addLayout(cacheFolder, 1, 0, 1, 2);

    auto* bar = new QHBoxLayout(Panel1);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(btnCancel);
    bar->addStretch();
    bar->addWidget(btnSave);

    auto* window = new QVBoxLayout(this);
    window->addWidget(GroupBox1, 1);
    window->addWidget(Panel1);
}

void TfrmSettings::arrangeTabOrder()
{
    QWidget* const order[] = {edBucketName, edBucketID, edAccessKey, edSecretKey,
                              chkAutoActivate, chkNetwork, checkUseDefaultCacheLocation,
                              edCacheFolder, btnSelectCacheFolder, chkCache,
                              NB1, cmbDriveLetter, edFolder, btnSelectFolder,
                              btnCancel, btnSave};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void TfrmSettings::attach(tessel::SettingsHost* host, TfrmProgress* progress,
                          TfrmCacheInformation* cacheInformation)
{
    m_host = host;
    m_progress = progress;
    m_cacheInformation = cacheInformation;
}

void TfrmSettings::RefreshDriveList()
{
    cmbDriveLetter->clear();
    for (char16_t letter = u'E'; letter <= u'Z'; ++letter) {
        const tessel::DriveType type = m_platform.driveType(QChar(letter));
        if (type == tessel::DriveType::Unknown || type == tessel::DriveType::NoRootDir)
            cmbDriveLetter->addItem(QChar(letter) + QStringLiteral(":"));
    }
    cmbDriveLetter->setCurrentIndex(cmbDriveLetter->count() > 0 ? 0 : -1);
}

void TfrmSettings::addBucket()
{
    edBucketName->clear();
    edBucketName->setReadOnly(false);
    edBucketID->clear();
    edAccessKey->clear();
    edSecretKey->clear();
    edFolder->clear();
    m_newBucket = true;
    chkAutoActivate->setChecked(false);
    checkUseDefaultCacheLocation->setChecked(true);
    RefreshDriveList();
    if (!m_hasDriveLetters)
        NB1->setCurrentWidget(pgFolder);
    exec();
}

void TfrmSettings::editBucket(const QString& bucketName)
{
    const auto own = [&](const QString& key) { return m_host->getBucketValue(bucketName, key, false); };

    edBucketName->setText(bucketName);
    edBucketName->setReadOnly(true);
    edBucketID->setText(own(QStringLiteral("bucketid")));
    edAccessKey->setText(m_host->getBucketValue(bucketName, QStringLiteral("access_key_id"), true));
    edSecretKey->setText(kHidden);

    // Upper case is only harmless where file names ignore case.
    QString stored = own(QStringLiteral("mountpoint"));
    if (m_platform.pathsIgnoreCase())
        stored = tessel::upperAZ(stored);
    RefreshDriveList();
    if (stored.size() >= 3 || !m_hasDriveLetters) {
        edFolder->setText(stored);
        NB1->setCurrentWidget(pgFolder);
        chkNetwork->setChecked(false);
        chkNetwork->setEnabled(false);
    } else {
        if (!isBlank(stored)) {
            if (cmbDriveLetter->findText(stored, Qt::MatchFixedString) < 0)
                cmbDriveLetter->addItem(stored);
            cmbDriveLetter->setCurrentIndex(cmbDriveLetter->findText(stored, Qt::MatchFixedString));
        } else {
            cmbDriveLetter->setCurrentIndex(cmbDriveLetter->count() > 0 ? 0 : -1);
        }
        NB1->setCurrentWidget(pgDrive);
        chkNetwork->setEnabled(true);
    }

    chkAutoActivate->setChecked(own(QStringLiteral("autoActivate")) == u"true");
    if (NB1->currentWidget() == pgDrive)
        chkNetwork->setChecked(own(QStringLiteral("mountNetwork")) == u"true");
    chkCache->setChecked(!isTrueIgnoringCase(own(QStringLiteral("useCache"))));

    if (own(QStringLiteral("useDefaultCacheLocation")).toLower() == u"false") {
        checkUseDefaultCacheLocation->setChecked(false);
        edCacheFolder->setText(own(QStringLiteral("cacheLocation")));
    } else {
        checkUseDefaultCacheLocation->setChecked(true);
        edCacheFolder->setText(QStringLiteral("default"));
    }
    checkUseDefaultCacheLocationClick();

    m_newBucket = false;
    exec();
}

void TfrmSettings::reject()
{
}

void TfrmSettings::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TfrmSettings::FormShow()
{
    edBucketName->setFocus();
}

void TfrmSettings::checkUseDefaultCacheLocationClick()
{
    const bool ownFolder = !checkUseDefaultCacheLocation->isChecked();
    edCacheFolder->setVisible(ownFolder);
    btnSelectCacheFolder->setVisible(ownFolder);
}

void TfrmSettings::chkCacheClick()
{
    if (!chkCache->isChecked())
        return;
    m_cacheInformation->exec();
    checkUseDefaultCacheLocationClick();
}

// The picker opens in the field's folder; without one, in the home folder.
void TfrmSettings::btnSelectFolderClick()
{
    if (const auto folder = m_boxes.pickFolder(QStringLiteral("Select folder"), edFolder->text()))
        edFolder->setText(*folder);
}

void TfrmSettings::btnSelectCacheFolderClick()
{
    if (const auto folder = m_boxes.pickFolder(QStringLiteral("Select folder"), edCacheFolder->text()))
        edCacheFolder->setText(*folder);
}

void TfrmSettings::lowerCaseBucketName(const QString& text)
{
    const QString lower = text.toLower();
    if (lower == text)
        return;
    const int cursor = edBucketName->cursorPosition();
    edBucketName->setText(lower);
    edBucketName->setCursorPosition(cursor);
}

void TfrmSettings::btnSaveClick()
{
    // An error ends Save with the standard error box; the dialog stays open
    // and the progress window must not stay on top of the box.
    tessel::guarded(m_boxes, [this] {
        try {
            save();
        } catch (...) {
            m_progress->close();
            throw;
        }
    });
}

void TfrmSettings::save()
{
    if (tessel::lowerAZ(edBucketName->text()) == u"settings") {
        m_boxes.showMessage(QStringLiteral("Settings is not a valid bucket name"));
        return;
    }
    // The engine is handed the ID as part of its remote's name.
    if (!tessel::isSafeBucketId(edBucketID->text())) {
        m_boxes.showMessage(QStringLiteral("The bucket ID may not contain blanks, quotes or control "
                                           "characters, and may not begin with \"-\"."));
        return;
    }
    showProgress();

    if (m_newBucket) {
        edBucketName->setText(tessel::cleanBucketName(edBucketName->text()));
        const QString name = edBucketName->text();
        if (name.isEmpty()) {
            m_progress->close();
            m_boxes.showMessage(QStringLiteral("Please enter a bucket name"));
            return;
        }
        // A section that the list does not show (a hidden bucket's, say) is
        // taken as well: writing into it would overwrite its keys.
        if (m_host->configsIndexOf(name) >= 0 || m_host->hasEngineSection(name)) {
            m_progress->close();
            m_boxes.showMessage(
                QStringLiteral("This bucket name is already used, please select a different name"));
            return;
        }
        // Such a bucket would write its settings into the program's own files.
        if (tessel::ConfigStore::isReservedBucketName(name)) {
            m_progress->close();
            m_boxes.showMessage(
                QStringLiteral("%1 is a reserved name, please select a different name").arg(name));
            return;
        }
        // A Save that fails half-way leaves neither a section without its own
        // file nor an own file without its section: both would block the name
        // without listing a bucket.
        const bool ownFileExisted = m_host->hasOwnFile(name);
        try {
            writeNewBucket(name);
        } catch (...) {
            m_host->discardNewBucket(name, !ownFileExisted);
            throw;
        }
    } else {
        const QString name = edBucketName->text();
        if (replacesStored(edAccessKey->text()))
            m_host->setBucketValue(name, QStringLiteral("access_key_id"), edAccessKey->text(), true);
        if (replacesStored(edSecretKey->text()))
            m_host->setBucketValue(name, QStringLiteral("secret_access_key"), edSecretKey->text(), true);
        writeOwnSettings(name);
    }
    m_host->reloadConfiguration();
    m_progress->close();
    done(QDialog::Rejected);
}

void TfrmSettings::writeNewBucket(const QString& bucketName)
{
    const auto engine = [&](const QString& key, const QString& value) {
        m_host->setBucketValue(bucketName, key, value, true);
    };
    engine(QStringLiteral("type"), QStringLiteral("s3"));
    engine(QStringLiteral("provider"), QStringLiteral("Other"));
    if (!isBlank(edAccessKey->text()))
        engine(QStringLiteral("access_key_id"), edAccessKey->text());
    if (!isBlank(edSecretKey->text()))
        engine(QStringLiteral("secret_access_key"), edSecretKey->text());
    m_host->setBucketValue(bucketName, QStringLiteral("useCache"), boolText(!chkCache->isChecked()),
                           false);
    engine(QStringLiteral("endpoint"), tessel::deployment::s3Endpoint());
    engine(QStringLiteral("acl"), QStringLiteral("bucket-owner-full-control"));
    writeOwnSettings(bucketName);
}

void TfrmSettings::writeOwnSettings(const QString& bucketName)
{
    const auto write = [&](const QString& key, const QString& value) {
        m_host->setBucketValue(bucketName, key, value, false);
    };
    write(QStringLiteral("autoActivate"), boolText(chkAutoActivate->isChecked()));
    if (!m_newBucket)
        write(QStringLiteral("useCache"), boolText(!chkCache->isChecked()));
    write(QStringLiteral("mountNetwork"), boolText(chkNetwork->isChecked()));
    write(QStringLiteral("mountpoint"), mountpoint());
    write(QStringLiteral("bucketid"), edBucketID->text());
    write(QStringLiteral("useDefaultCacheLocation"), boolText(checkUseDefaultCacheLocation->isChecked()));
    write(QStringLiteral("cacheLocation"), edCacheFolder->text());
}

QString TfrmSettings::mountpoint() const
{
    const bool drive = m_hasDriveLetters && NB1->currentWidget() == pgDrive;
    return drive ? cmbDriveLetter->currentText() : edFolder->text();
}

void TfrmSettings::showProgress()
{
    const QWidget* anchor = parentWidget() ? parentWidget()->window() : this;
    m_progress->move(anchor->geometry().center() - m_progress->rect().center());
    m_progress->show();
}
