#include "TfrmQuota.h"

#include "PopupBox.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

const char* const kWarning =
    "<P align=\"center\"><FONT  size=\"16\" face=\"Arial\">You need to make a choice</FONT><br>"
    "The bucket quota is exceeded.<br>"
    "You need to remove all files from the upload folder before you can activate this bucket again.<br>"
    "Do not delete files in the upload folder that you want to keep, move them from the upload folder "
    "instead.</P>";

} // namespace

TfrmQuota::TfrmQuota(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint),
      HTMLabel1(new QLabel(this)), btnClose(new QPushButton(QStringLiteral("Close"), this)),
      btnOpenCache(new QPushButton(QStringLiteral("View Upload Folder"), this)),
      btnRetry(new QPushButton(QStringLiteral("Retry"), this))
{
    setObjectName(QStringLiteral("frmQuota"));
    setWindowTitle(QStringLiteral("Quota warning"));
    setModal(true);
    setFixedSize(362, 244);
    // The three buttons share one row of this narrow window.
    setStyleSheet(QStringLiteral("QPushButton { padding-left: 8px; padding-right: 8px; }"));

    HTMLabel1->setObjectName(QStringLiteral("HTMLabel1"));
    HTMLabel1->setTextFormat(Qt::RichText);
    HTMLabel1->setText(tessel::toQtRichText(QString::fromLatin1(kWarning)));
    HTMLabel1->setWordWrap(true);
    HTMLabel1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    const std::pair<QPushButton*, ModalResult> buttons[] = {
        {btnClose, Close}, {btnOpenCache, Abort}, {btnRetry, Retry}};
    auto* row = new QHBoxLayout;
    for (const auto& [button, result] : buttons) {
        button->setAutoDefault(false);
        button->setDefault(false);
        connect(button, &QPushButton::clicked, this, [this, result = result] { done(result); });
        row->addWidget(button);
    }
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnOpenCache->setObjectName(QStringLiteral("btnOpenCache"));
    btnRetry->setObjectName(QStringLiteral("btnRetry"));
    setTabOrder(btnClose, btnOpenCache);
    setTabOrder(btnOpenCache, btnRetry);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(HTMLabel1, 1);
    layout->addLayout(row);
}

int TfrmQuota::ShowModal()
{
    return exec();
}

void TfrmQuota::reject()
{
    done(Cancel);
}

void TfrmQuota::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmQuota::showEvent(QShowEvent* event)
{
    QRect frame = frameGeometry();
    frame.moveCenter(screen()->availableGeometry().center());
    move(frame.topLeft());
    QDialog::showEvent(event);
}
