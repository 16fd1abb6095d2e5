#include "TApplication.h"

#include <QMetaObject>

namespace tessel {

void terminateApplication()
{
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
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
