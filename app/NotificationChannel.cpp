// The main window's part of the notification channel: the channel's two
// clients, the lamp, and the handlers of their events.

#include "TFrmMain.h"

#include "Deployment.h"
#include "EngineLog.h"
#include "Error.h"
#include "MqttClient.h"
#include "ModalBoxes.h"
#include "NotShownNote.h"
#include "StandardError.h"
#include "Text.h"
#include "UserLed.h"
#include "WebSocketClient.h"

using tessel::mqtt::MqttClient;
using tessel::mqtt::WebSocketClient;

namespace {

const QString kBrokerUser = QStringLiteral("brdtessel");
const QString kGeneralTopic = QStringLiteral("tessel/general");
const QString kUpdatesTopic = QStringLiteral("tessel/updates");
constexpr quint8 kAtMostOnce = 0;
// The longest text from the broker that a box shows in full.
constexpr qsizetype kMaxShownText = 4096;

} // namespace

void TFrmMain::buildNotificationChannel()
{
    ws1 = new WebSocketClient(this);
    ws1->setObjectName(QStringLiteral("ws1"));
    ws1->settings.host = tessel::deployment::brokerHost();
    ws1->settings.port = tessel::deployment::brokerPort();

    MQTT1 = new MqttClient(*ws1, this);
    MQTT1->setObjectName(QStringLiteral("MQTT1"));
    MQTT1->settings.userName = kBrokerUser;
    MQTT1->settings.password = tessel::deployment::brokerPassword();

    m_notShown = new NotShownNote(kMaxChannelBoxes, [this](const QString& note) { writeNotShownNote(note); }, this);

    // Every event reaches its handler through the event queue, never from
    // inside the clients' own reading; a handler's message box serves the
    // queue, so a further event opens a further box on top of it.
    connect(ws1, &WebSocketClient::OnDisconnect, this, guardedHandler(&TFrmMain::ws1Disconnect),
            Qt::QueuedConnection);
    connect(ws1, &WebSocketClient::OnError, this,
            [this](const QString& error) { tessel::guarded(m_boxes, [&] { ws1Error(error); }); },
            Qt::QueuedConnection);
    connect(MQTT1, &MqttClient::OnMQTTConnect, this, guardedHandler(&TFrmMain::MQTT1MQTTConnect),
            Qt::QueuedConnection);
    connect(MQTT1, &MqttClient::OnMQTTSubscribe, this, guardedHandler(&TFrmMain::MQTT1MQTTSubscribe),
            Qt::QueuedConnection);
    connect(MQTT1, &MqttClient::OnMQTTUnSubscribe, this, guardedHandler(&TFrmMain::MQTT1MQTTUnSubscribe),
            Qt::QueuedConnection);
    connect(MQTT1, &MqttClient::OnMQTTPublish, this,
            [this](const QString& topic, const QString& text) {
                tessel::guarded(m_boxes, [&] { MQTT1MQTTPublish(topic, text); });
            },
            Qt::QueuedConnection);
    connect(MQTT1, &MqttClient::OnMQTTDisconnect, this, guardedHandler(&TFrmMain::MQTT1MQTTDisconnect),
            Qt::QueuedConnection);
}

void TFrmMain::openNotificationChannel()
{
    ws1->setActive(true);
}

void TFrmMain::ws1Disconnect()
{
    connectedLed->setActive(false);
}

void TFrmMain::ws1Error(const QString& error)
{
    if (roomForChannelBox())
        m_boxes.openMessage(error);
    else
        m_notShown->addError(error);
}

void TFrmMain::MQTT1MQTTConnect()
{
    connectedLed->setActive(true);
    MQTT1->subscribe(kGeneralTopic, kAtMostOnce);
    MQTT1->subscribe(kUpdatesTopic, kAtMostOnce);
}

void TFrmMain::MQTT1MQTTSubscribe()
{
    connectedLed->setActive(true);
}

void TFrmMain::MQTT1MQTTUnSubscribe()
{
    connectedLed->setActive(false);
}

void TFrmMain::MQTT1MQTTPublish(const QString& aTopic, const QString& aText)
{
    if (roomForChannelBox())
        m_boxes.openMessage(tessel::shortened(aTopic, kMaxShownText) + QStringLiteral(" - ")
                            + tessel::shortened(aText, kMaxShownText));
    else
        m_notShown->addMessage(aTopic);
}

void TFrmMain::MQTT1MQTTDisconnect()
{
    connectedLed->setActive(false);
    // Opens the channel again: at once after a connection that lived, else
    // at the watchdog's next turn, so that a broker that keeps refusing is not
    // asked again and again without a pause.
    ws1->reopen();
}

bool TFrmMain::roomForChannelBox() const
{
    return m_boxes.openMessageCount() < kMaxChannelBoxes;
}

void TFrmMain::writeNotShownNote(const QString& note)
{
    try {
        writeLog(tessel::EngineLog::timeStamp(QDateTime::currentDateTime()) + QStringLiteral(" - ") + note);
    } catch (const tessel::Error&) {
        // A log that cannot be written must not bring the boxes back: the
        // note is lost, and nothing else.
    }
}
