#include "TfrmCacheInformation.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TfrmCacheInformation::TfrmCacheInformation(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmCacheInformation"));
    setWindowTitle(QStringLiteral("Important information"));
    setFixedSize(348, 187);

    HTMLabel1 = new QLabel(this);
    HTMLabel1->setObjectName(QStringLiteral("HTMLabel1"));
    HTMLabel1->setTextFormat(Qt::RichText);
    HTMLabel1->setWordWrap(true);
    HTMLabel1->setText(QStringLiteral(
        "<p align=\"center\"><font face=\"Arial\" color=\"#ff0000\" style=\"font-size:16pt\">"
        "Important information</font><br>When not using a local file cache, most applications "
        "will not be able to load or save files directly to this Tessel bucket.<br>If you are "
        "experiencing problems or error messages from your applications, enable the local file "
        "cache again.</p>"));

    btnClose = new QPushButton(QStringLiteral("I Understand"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    connect(btnClose, &QPushButton::clicked, this, &TfrmCacheInformation::btnCloseClick);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(HTMLabel1, 1);
    layout->addWidget(btnClose);
}

void TfrmCacheInformation::btnCloseClick()
{
    accept();
}
