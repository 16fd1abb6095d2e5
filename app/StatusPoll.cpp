// The main window's status poll: the timer that starts a status pass over the
// running engines, and the popups and grid cells that show its texts.

#include "TFrmMain.h"

#include "ConfigStore.h"
#include "PopupBox.h"
#include "Resources.h"
#include "StandardError.h"

#include <QTimer>
#include <QtConcurrent>

namespace {

constexpr int kPopupFontSize = 15;
constexpr int kImageSize = 32;

} // namespace

void TFrmMain::connectStatusPoll()
{
    ImageList1 = {tessel::resources::programIcon().pixmap(QSize(kImageSize, kImageSize), 1.0)};
    Msg2->setImages(ImageList1);
    connect(tmrStatRunner, &QTimer::timeout, this,
            [this] { tessel::guarded(m_boxes, [this] { tmrStatRunnerTimer(); }); });
}

void TFrmMain::tmrStatRunnerTimer()
{
    // A future that holds no pass counts as finished too.
    if (fAsyncCall.isFinished())
        fAsyncCall = QtConcurrent::run([this] { updateStatistics(); });

    for (qsizetype i = 0; i < mounts.size(); ++i) {
        QString mountName;
        QString statusMessage;
        QString displayText;
        tessel::PopupMessage* popup = nullptr;
        {
            const auto lock = mounts.lock();
            const TMount& record = mounts[i];
            mountName = record.mountName;
            statusMessage = record.statusMessage;
            displayText = record.displayText;
            popup = record.infoMessage;
        }

        if (store().getAppValue(QStringLiteral("showPopupNotifications")) == u"true") {
            if (!popup) {
                popup = Msg2->add();
                popup->setFontSize(kPopupFontSize);
                popup->setRounded(true);
                popup->setShadow(true);
                const auto lock = mounts.lock();
                mounts[i].infoMessage = popup;
            }
            if (popup->text() != displayText) {
                popup->hide();
                popup->setText(displayText);
                popup->Show();
            }
        }

        for (int row = 0; row < rowCount(); ++row) {
            if (cell(0, row) == mountName && cell(3, row) != statusMessage)
                setCell(3, row, statusMessage);
        }
    }
}

void TFrmMain::updateStatistics()
{
    tessel::StatusPass pass(
        mounts,
        [this](const QString& bucketName) {
            return store().getBucketValue(bucketName, QStringLiteral("bucketid"), false);
        },
        [this](const QString& baseUrl, const QString& fsName) { return getVfsStats(baseUrl, fsName); },
        m_statusPollCancel);
    pass.run();
}

QString TFrmMain::getVfsStats(const QString& baseUrl, const QString& fsName)
{
    return tessel::getVfsStats(baseUrl, fsName, statusPollTimeoutMs, &m_statusPollCancel);
}

void TFrmMain::stopStatusPoll()
{
    m_statusPollCancel = true;
    fAsyncCall.waitForFinished();
}
