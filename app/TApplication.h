#pragma once

#include "ModalBoxes.h"
#include "StandardError.h"

#include <QApplication>

namespace tessel {

// The application's title: caption of every message box and of the tray icon.
inline const QString kApplicationTitle = QStringLiteral("brindle Tessel");
// The program's version, shown in the caption and the about dialog.
inline const QString kVersion = QStringLiteral("24071001");

// Asks the message loop to end at its next turn and returns at once.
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
