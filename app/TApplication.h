#pragma once

#include "ModalBoxes.h"
#include "StandardError.h"

#include <QApplication>

namespace tessel {

// The application's title: caption of every message box and of the tray icon.
inline const QString kApplicationTitle = QStringLiteral("brindle Tessel");
// The program's version, shown in the caption and the about dialog.
inline const QString kVersion = QStringLiteral("24071001");

// Asks the run to end and returns at once. Every message loop that runs ends
// at its next turn, a modal window's or a box's included, so that no open
// window can hold the end up: the window's modal run returns as if it had
// been cancelled, and a box opened after it returns at once. Main thread only.
void terminateApplication();

// The application object: an error that escapes an event handler ends that
// handler and is shown in the standard error box.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv, ModalBoxes& boxes);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    ModalBoxes& m_boxes;
};

} // namespace tessel
