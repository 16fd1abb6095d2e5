#pragma once

#include "ModalBoxes.h"
#include "StandardError.h"

#include <QApplication>

namespace tessel {

// The application's title: caption of every message box and of the tray icon.
inline const QString kApplicationTitle = QStringLiteral("brindle Tessel");
// The program's version, shown in the caption and the about dialog.
inline const QString kVersion = QStringLiteral("24071001");

// The exit status of a run that ends normally: Exit, Quit, a request of the
// system to end, a second start.
constexpr int kExitNormal = 0;
// The exit status of a run that ends on an error: a closing message, or an
// error that nothing handled.
constexpr int kExitOnError = 1;

// Asks the run to end with the exit status and returns at once. Every message
// loop that runs ends at its next turn, a modal window's or a box's included,
// so that no open window can hold the end up: the window's modal run returns
// as if it had been cancelled, and a box opened after it returns at once. The
// status of an end on an error stays, whatever is asked after it. Main thread
// only.
void terminateApplication(int exitStatus = kExitNormal);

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
