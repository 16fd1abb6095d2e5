#include "TApplication.h"

namespace tessel {

namespace {

// The status of the run's end, once one was asked for.
int g_exitStatus = kExitNormal;

} // namespace

void terminateApplication(int exitStatus)
{
    // A request to end that follows an error (a signal, Exit) does not make
    // the failed run look like a normal end.
    if (g_exitStatus == kExitNormal)
        g_exitStatus = exitStatus;
    // Unlike a quit, this cannot be refused by a window that does not close.
    QCoreApplication::exit(g_exitStatus);
}

TApplication::TApplication(int& argc, char** argv, ModalBoxes& boxes)
    : QApplication(argc, argv), m_boxes(boxes)
{
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handleException(m_boxes, std::current_exception());
        return true;
    }
}

} // namespace tessel
