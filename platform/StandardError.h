#pragma once

#include "ModalBoxes.h"

#include <QString>
#include <exception>
#include <utility>

namespace tessel {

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

} // namespace tessel
