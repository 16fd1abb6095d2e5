#include "QtModalBoxes.h"

#include "TApplication.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>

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

QMessageBox::StandardButton runBox(QMessageBox::Icon icon, const QString& text,
                                   QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, kApplicationTitle, text, buttons, QApplication::activeWindow());
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

void QtModalBoxes::showMessage(const QString& text)
{
    runBox(QMessageBox::NoIcon, text, QMessageBox::Ok);
}

void QtModalBoxes::showError(const QString& text)
{
    runBox(QMessageBox::Critical, text, QMessageBox::Ok);
}

bool QtModalBoxes::confirm(Icon icon, const QString& text)
{
    return runBox(messageIcon(icon), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> QtModalBoxes::inputBox(const QString& caption, const QString& prompt,
                                              const QString& value)
{
    bool ok = false;
    const QString text = QInputDialog::getText(QApplication::activeWindow(), caption, prompt,
                                               QLineEdit::Normal, value, &ok);
    if (!ok)
        return std::nullopt;
    return text;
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
