#pragma once

#include "ModalBoxes.h"

#include <QApplication>
#include <exception>
#include <utility>

namespace tessel {

// The application's title: caption of every message box and of the tray icon.
inline const QString kApplicationTitle = QStringLiteral("brindle Tessel");

// The text of the standard error box: the error's text, with a full stop added
// when its last character sorts after ".".
QString standardErrorText(const QString& text);

// Shows an error that no handler caught in the standard error box.
void handleException(ModalBoxes& boxes, std::exception_ptr error);

// Runs a handler; an error that escapes it ends the handler and is shown in the
// standard error box, and the program runs on.
template <class Handler>
void guarded(ModalBoxes& boxes, Handler&& handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        handleException(boxes, std::current_exception());
    }
}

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
