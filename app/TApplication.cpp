#include "TApplication.h"

namespace tessel {

void terminateApplication()
{
    // Unlike a quit, this cannot be refused by a window that does not close.
    QCoreApplication::exit(0);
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
