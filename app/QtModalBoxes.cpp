#include "QtModalBoxes.h"

#include "TApplication.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <algorithm>
#include <utility>

namespace tessel {

namespace {

QMessageBox::Icon messageIcon(ModalBoxes::Icon icon)
{
    switch (icon) {
    case ModalBoxes::Icon::Information:
        return QMessageBox::Information;
    case ModalBoxes::Icon::Warning:
        return QMessageBox::Warning;
    case ModalBoxes::Icon::Error:
        return QMessageBox::Critical;
    case ModalBoxes::Icon::Question:
        return QMessageBox::Question;
    case ModalBoxes::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// Gives a box its text as plain text. The format goes first: a text that
// looks like markup is never parsed as such, not even once.
void setPlainText(QMessageBox& box, const QString& text)
{
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
}

QMessageBox::StandardButton runBox(QMessageBox::Icon icon, const QString& text,
                                   QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, kApplicationTitle, QString(), buttons, QApplication::activeWindow());
    setPlainText(box, text);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// The program's main window, which outlives every box on top of it; none
// before it exists.
QWidget* mainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(widget))
            return widget;
    return nullptr;
}

} // namespace

QtModalBoxes::~QtModalBoxes()
{
    // Boxes of a main window went with it. No widget may be deleted after
    // the application object, so any box still left then stays to the end
    // of the process.
    if (QCoreApplication::instance())
        qDeleteAll(std::exchange(m_openMessages, {}));
}

void QtModalBoxes::showMessage(const QString& text)
{
    runBox(QMessageBox::NoIcon, text, QMessageBox::Ok);
}

void QtModalBoxes::showError(const QString& text)
{
    runBox(QMessageBox::Critical, text, QMessageBox::Ok);
}

void QtModalBoxes::openMessage(const QString& text)
{
    m_openMessages.removeIf([](const QPointer<QMessageBox>& box) { return box.isNull(); });
    // Not parented to the active window: that may be another box, which the
    // user may close first.
    auto* box = new QMessageBox(QMessageBox::NoIcon, kApplicationTitle, QString(), QMessageBox::Ok,
                                mainWindow());
    setPlainText(*box, text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    m_openMessages.append(box);
    box->show();
}

int QtModalBoxes::openMessageCount() const
{
    return int(std::count_if(m_openMessages.begin(), m_openMessages.end(),
                             [](const QPointer<QMessageBox>& box) { return box && box->isVisible(); }));
}

bool QtModalBoxes::confirm(Icon icon, const QString& text)
{
    return runBox(messageIcon(icon), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> QtModalBoxes::inputBox(const QString& caption, const QString& prompt,
                                              const QString& value)
{
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(caption);
    // The label is made empty, then takes its format before its text.
    dialog.setLabelText(QString());
    for (QLabel* label : dialog.findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    dialog.setLabelText(prompt);
    dialog.setTextValue(value);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<QString> QtModalBoxes::pickFolder(const QString& title, const QString& startFolder)
{
    const QFileInfo start(startFolder);
    const QString opensIn =
        start.isAbsolute() && start.isDir() ? start.absoluteFilePath() : QDir::homePath();
    const QString folder = QFileDialog::getExistingDirectory(QApplication::activeWindow(), title,
                                                             opensIn, QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

} // namespace tessel
