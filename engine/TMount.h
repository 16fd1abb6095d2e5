#pragma once

#include <QString>
#include <QtGlobal>

namespace tessel {
class EngineProcess;
class PopupMessage;
} // namespace tessel

// One listed bucket's mount state.
struct TMount {
    // The bucket's engine; owned by the main window, never by the record.
    tessel::EngineProcess* process = nullptr;
    QString mountName;
    // The engine reported that its service started and has not reported a stop.
    bool active = false;
    // Port of the engine's remote-control interface.
    qint32 rcPort = 0;
    qint32 uploadsInProgress = 0;
    qint32 uploadsQueued = 0;
    // The record's popup; created on first need.
    tessel::PopupMessage* infoMessage = nullptr;
    // The status text the status timer copies into the bucket's row.
    QString statusMessage;
    // The text of the record's popup.
    QString displayText;
};
