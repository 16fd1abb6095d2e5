// The main window's provisioning: the engine download and the page shown
// while the file-system driver is missing.

#include "TFrmMain.h"

#include "CircularProgress.h"
#include "Deployment.h"
#include "Error.h"
#include "HttpClient.h"
#include "ModalBoxes.h"
#include "Platform.h"
#include "PopupBox.h"
#include "TApplication.h"

#include <QFile>
#include <QLabel>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

const QString kDownloadFailed = QStringLiteral("Could not download required data. Closing");
const QString kNotInPlace = QStringLiteral("R-file not found in expected location");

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
    if (anchor == u"close")
        tessel::terminateApplication();
}

bool TFrmMain::downloadEngine()
{
    // The download lands in a folder of its own that only this user can
    // enter, so that nobody can plant a link where it is written or swap the
    // file before it is installed.
    QTemporaryDir downloadFolder(TempFolder + QStringLiteral("tessel-download-XXXXXX"));
    if (!downloadFolder.isValid())
        throw tessel::Error(QStringLiteral("Could not create a folder for the download in \"%1\": %2")
                                .arg(TempFolder, downloadFolder.errorString()));
    const QString downloaded = downloadFolder.filePath(RCCommand);
    downloadFile(tessel::deployment::downloadHost() + QStringLiteral("/download/brindle/rc.exe"),
                 downloaded);
    // A request to end cut the download short: the run ends without a word.
    if (tessel::endRequested())
        return false;
    const QString installed = AppDataFolder + RCCommand;
    if (!QFile::exists(downloaded)) {
        m_boxes.showMessage(kDownloadFailed);
        tessel::terminateApplication();
        return false;
    }
    if (QFile::exists(installed))
        QFile::remove(installed);
    if (!QFile::copy(downloaded, installed) || !QFile::setPermissions(installed, kExecutable)) {
        m_boxes.showMessage(kNotInPlace);
        tessel::terminateApplication();
        return false;
    }
    return true;
}

void TFrmMain::downloadFile(const QString& url, const QString& fileName)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw tessel::Error(QStringLiteral("Could not write \"%1\": %2").arg(fileName, file.errorString()));
    tessel::HttpClient client(engineDownloadLimits.connectMs, engineDownloadLimits.stallMs);
    client.setCancelFlag(&tessel::endRequest());
    client.setMaxBodySize(engineDownloadLimits.maxBytes);
    client.setBodyDevice(&file);
    tessel::HttpRequest request;
    request.url = url;
    const tessel::HttpResponse response = client.send(request);
    // Cut short by a request to end, which the caller answers.
    if (tessel::endRequested())
        return;
    const auto failed = [&url](const QString& why) {
        return tessel::Error(QStringLiteral("Could not download the engine from %1: %2").arg(url, why));
    };
    if (response.failed())
        throw failed(response.error);
    if (response.status < 200 || response.status > 299)
        throw failed(QStringLiteral("the server answered %1").arg(response.status));
    if (file.size() == 0)
        throw failed(QStringLiteral("the server sent an empty file"));
    if (!file.commit())
        throw tessel::Error(QStringLiteral("Could not write \"%1\": %2").arg(fileName, file.errorString()));
}
