#include "TApplication.h"

#include "Error.h"

#include <QMetaObject>

namespace tessel {

QString standardErrorText(const QString& text)
{
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        return text + QLatin1Char('.');
    return text;
}

void handleException(ModalBoxes& boxes, std::exception_ptr error)
{
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        text = e.text();
    } catch (const std::exception& e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    boxes.showError(standardErrorText(text));
}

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
