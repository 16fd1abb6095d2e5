#include "TfrmAbout.h"

#include "Deployment.h"
#include "Platform.h"
#include "Resources.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The heading's size is in points: Qt reads a FONT size as a step of 1 to 7.
const QString kText = QStringLiteral(
    "<P align=\"center\"><FONT style=\"font-size:14pt\">brindle Cloud Storage</FONT></P><br>"
    "<B>brindle Tessel</B> is a virtual drive control panel for <A href=\"%1\">brindle Cloud "
    "Storage</A>. ");
constexpr int kLogoSize = 96;

} // namespace

TfrmAbout::TfrmAbout(tessel::Platform& platform, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      Image1(new QLabel(this)), HTMLabel1(new QLabel(this)),
      Label2(new QLabel(QStringLiteral("Tessel version:"), this)),
      lblVersion(new QLabel(QStringLiteral("version"), this)),
      btnClose(new QPushButton(QStringLiteral("Close"), this)), m_platform(platform)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About brindle Tessel"));
    setFixedSize(363, 315);

    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(tessel::resources::programIcon().pixmap(kLogoSize, kLogoSize));
    Image1->setAlignment(Qt::AlignCenter);

    HTMLabel1->setObjectName(QStringLiteral("HTMLabel1"));
    HTMLabel1->setTextFormat(Qt::RichText);
    HTMLabel1->setText(kText.arg(tessel::deployment::homePage().toHtmlEscaped()));
    HTMLabel1->setWordWrap(true);
    HTMLabel1->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    HTMLabel1->setOpenExternalLinks(false);
    connect(HTMLabel1, &QLabel::linkActivated, this, &TfrmAbout::openLink);

    Label2->setObjectName(QStringLiteral("Label2"));
    QFont bold = Label2->font();
    bold.setBold(true);
    Label2->setFont(bold);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));

    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setAutoDefault(false);
    btnClose->setDefault(false);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);

    auto* version = new QHBoxLayout;
    version->addWidget(Label2);
    version->addWidget(lblVersion, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Image1);
    layout->addWidget(HTMLabel1, 1);
    layout->addLayout(version);
    layout->addLayout(bottom);
}

void TfrmAbout::openLink(const QString& link)
{
    if (link.contains(QStringLiteral("://")) || link.contains(QStringLiteral("mailto:")))
        m_platform.openUrl(link);
}
