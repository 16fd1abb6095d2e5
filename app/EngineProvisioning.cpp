// The main window's provisioning: the engine download and the page shown
// while the file-system driver is missing.

#include "TFrmMain.h"

#include "CircularProgress.h"
#include "Deployment.h"
#include "DurableRename.h"
#include "Error.h"
#include "HeldTemporaryFile.h"
#include "HttpClient.h"
#include "ModalBoxes.h"
#include "Platform.h"
#include "PopupBox.h"
#include "TApplication.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kDownloadFailed = QStringLiteral("Could not download required data. Closing");
const QString kNotInPlace = QStringLiteral("R-file not found in expected location");
// Between the engine's name and six random letters or digits, the temporary
// name of a download.
const QString kDownloadMark = QStringLiteral(".tessel-download-");

// How long a download folder of an earlier version must have stood unchanged
// before a start removes it: far longer than any download runs.
constexpr qint64 kOldDownloadSettledSeconds = 60 * 60;

constexpr QFileDevice::Permissions kExecutable =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;

// The driver that comes with an installer of its own keeps the texts that its
// users know; a driver from the system's packages is named with its package
// and the program that the check looks for.
const QString kInstallerDriver = QStringLiteral("WinFsp");

QString packageHint(const tessel::DriverName& driver)
{
    if (driver.package.isEmpty())
        return {};
    QString hint = QStringLiteral("On Debian, install the package ") + driver.package;
    if (!driver.program.isEmpty())
        hint += QStringLiteral(", which brings the program ") + driver.program;
    return hint + QLatin1Char('.');
}

QString noDriverHeading(const tessel::DriverName& driver)
{
    const QString name = driver.name == kInstallerDriver ? QStringLiteral("winfsp") : driver.name;
    QString heading = QStringLiteral("<FONT size=\"14\"><P align=\"center\">You need to install the ") + name
                      + QStringLiteral(" driver to use brindle Tessel.</P></FONT><br>");
    const QString hint = packageHint(driver);
    if (!hint.isEmpty())
        heading += QStringLiteral("<P align=\"center\">") + hint + QStringLiteral("</P><br>");
    return heading;
}

QString noDriverText(const tessel::DriverName& driver)
{
    return noDriverHeading(driver) + QStringLiteral("<P align=\"center\"><A href=\"")
           + tessel::deployment::driverPage()
           + QStringLiteral("\">Click here </A>to go to the download page.</P><br>"
                            "<P align=\"center\"><A href=\"")
           + tessel::deployment::helpPage()
           + QStringLiteral("\"><FONT  size=\"18\"  color=\"#FF0000\">CLICK HERE FOR HELP</FONT></A></P>");
}

} // namespace

QWidget* TFrmMain::buildNoDriverPage()
{
    auto* page = new QWidget(PageControl);
    page->setObjectName(QStringLiteral("TabNoDriverInstalled"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);

    lblNoDriverInstalled = new QLabel(page);
    lblNoDriverInstalled->setObjectName(QStringLiteral("lblNoDriverInstalled"));
    lblNoDriverInstalled->setAlignment(Qt::AlignCenter);
    lblNoDriverInstalled->setWordWrap(true);
    lblNoDriverInstalled->setTextFormat(Qt::RichText);
    lblNoDriverInstalled->setOpenExternalLinks(false);
    lblNoDriverInstalled->setText(tessel::toQtRichText(noDriverText(m_platform.driverName())));
    connect(lblNoDriverInstalled, &QLabel::linkActivated, this, [this](const QString& link) {
        tessel::guarded(m_boxes, [&] { driverPageLinkClicked(link); });
    });

    AdvCircularProgress1 = new CircularProgress(page);
    AdvCircularProgress1->setObjectName(QStringLiteral("AdvCircularProgress1"));

    layout->addStretch(1);
    layout->addWidget(lblNoDriverInstalled);
    layout->addSpacing(24);
    layout->addWidget(AdvCircularProgress1, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

QString TFrmMain::driverQuestion() const
{
    const tessel::DriverName driver = m_platform.driverName();
    if (driver.name == kInstallerDriver)
        return QStringLiteral("WinFSP does not seem to be installed. You need to install it to use brindle "
                              "Tessel. Do you want to go to the winfsp download page now?");
    QString question = driver.name + QStringLiteral(" does not seem to be installed. You need to install it "
                                                    "to use brindle Tessel.");
    const QString hint = packageHint(driver);
    if (!hint.isEmpty())
        question += QLatin1Char(' ') + hint;
    return question + QStringLiteral(" Do you want to go to the ") + driver.name
           + QStringLiteral(" download page now?");
}

void TFrmMain::driverPageLinkClicked(const QString& link)
{
    lblNoDriverInstalledAnchorClick(link);
    if (link.contains(QStringLiteral("://")) || link.contains(QStringLiteral("mailto:")))
        m_platform.openUrl(link);
}

void TFrmMain::lblNoDriverInstalledAnchorClick(const QString& anchor)
{
    // Offered while the driver is missing: the run ends without what it needs.
    if (anchor == u"close")
        tessel::terminateApplication(tessel::kExitOnError);
}

bool TFrmMain::downloadEngine()
{
    // The download is written beside the engine and takes the engine's name
    // only once it is whole, synced and executable: a kill at any moment
    // leaves no engine, the one before, or the whole new one. What a kill
    // leaves under a temporary name the next start removes.
    const QString installed = AppDataFolder + RCCommand;
    const bool tookItsName =
        downloadFile(tessel::deployment::downloadHost() + QStringLiteral("/download/brindle/rc.exe"), installed);
    // A request to end cut the download short: the run ends without a word.
    if (tessel::endRequested())
        return false;
    if (!tookItsName) {
        m_boxes.showMessage(kNotInPlace);
        tessel::terminateApplication(tessel::kExitOnError);
        return false;
    }
    if (!QFile::exists(installed)) {
        m_boxes.showMessage(kDownloadFailed);
        tessel::terminateApplication(tessel::kExitOnError);
        return false;
    }
    return true;
}

bool TFrmMain::downloadFile(const QString& url, const QString& fileName)
{
    tessel::HeldTemporaryFile download(fileName, kDownloadMark);
    QString writeError;
    if (!download.open(kExecutable, writeError))
        return false;
    QFile& file = download.file();
    tessel::HttpClient client(engineDownloadLimits.connectMs, engineDownloadLimits.stallMs);
    client.setCancelFlag(&tessel::endRequest());
    client.setMaxBodySize(engineDownloadLimits.maxBytes);
    client.setBodyDevice(&file);
    tessel::HttpRequest request;
    request.url = url;
    // The file as the host holds it, in no content coding.
    request.headers = {{"Accept-Encoding", "identity"}};
    const tessel::HttpResponse response = client.send(request);
    // Cut short by a request to end, which the caller answers.
    if (tessel::endRequested())
        return false;
    const auto failed = [&url](const QString& why) {
        return tessel::Error(QStringLiteral("Could not download the engine from %1: %2").arg(url, why));
    };
    if (response.failed())
        throw failed(response.error);
    // Anything but the whole file, such as a part of it (206), is refused.
    if (response.status != 200)
        throw failed(QStringLiteral("the server answered %1").arg(response.status));
    if (!response.contentCoding.isEmpty() && response.contentCoding.compare("identity", Qt::CaseInsensitive) != 0)
        throw failed(QStringLiteral("the server sent the file in the content coding \"%1\" instead of as it is")
                         .arg(QString::fromLatin1(response.contentCoding)));
    if (response.endUncertain)
        throw failed(QStringLiteral("the server did not say how long the file is, so a cut download could not "
                                    "be told from a whole one"));
    if (file.size() == 0)
        throw failed(QStringLiteral("the server sent an empty file"));
    if (!tessel::syncToDisk(file, writeError))
        throw tessel::Error(QStringLiteral("Could not write \"%1\": %2").arg(fileName, writeError));
    // The folder is synced after the rename, so that the name outlasts a
    // power cut too.
    return download.takeTargetName(writeError);
}

void TFrmMain::removeDownloadLeftovers()
{
    // A download is written under a temporary name of its own, held while it
    // is written; a kill leaves it there unheld. Files that earlier versions
    // left as the engine's name, a dot and six letters or digits stay, since
    // a user may have named a file of their own so.
    tessel::HeldTemporaryFile::removeLeftovers(AppDataFolder + RCCommand, kDownloadMark);

    // Earlier versions downloaded into a folder of their own in the temporary
    // folder, which a kill left there. Only such a folder of this user that
    // holds nothing but the download is removed, and only once nothing in it
    // has changed for a long time, so that no download still running in
    // another session loses its folder.
    static const QRegularExpression oldFolder(QStringLiteral("^tessel-download-[A-Za-z0-9]{6}$"));
    const QRegularExpression oldTemporary(QStringLiteral("^") + QRegularExpression::escape(RCCommand)
                                          + QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    const uint owner = QFileInfo(AppDataFolder).ownerId();
    const QDateTime settled = QDateTime::currentDateTime().addSecs(-kOldDownloadSettledSeconds);
    QDir temp(TempFolder);
    for (const QFileInfo& folder : temp.entryInfoList({QStringLiteral("tessel-download-*")},
                                                      QDir::Dirs | QDir::Hidden | QDir::NoSymLinks
                                                          | QDir::NoDotAndDotDot)) {
        if (!oldFolder.match(folder.fileName()).hasMatch() || folder.ownerId() != owner
            || folder.lastModified() > settled)
            continue;
        const QFileInfoList inside = QDir(folder.filePath())
                                         .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                        | QDir::NoDotAndDotDot);
        const bool onlyTheDownload = std::all_of(inside.begin(), inside.end(), [&](const QFileInfo& entry) {
            return entry.isFile() && !entry.isSymLink() && entry.lastModified() <= settled
                   && (entry.fileName() == RCCommand || oldTemporary.match(entry.fileName()).hasMatch());
        });
        if (!onlyTheDownload)
            continue;
        for (const QFileInfo& entry : inside)
            QFile::remove(entry.filePath());
        temp.rmdir(folder.fileName());
    }
}
