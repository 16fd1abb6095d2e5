#pragma once

#include "ModalBoxes.h"

#include <QList>
#include <QPointer>

class QMessageBox;

namespace tessel {

// The program's modal boxes, shown with Qt's standard dialogs.
class QtModalBoxes : public ModalBoxes {
public:
    QtModalBoxes() = default;
    QtModalBoxes(const QtModalBoxes&) = delete;
    QtModalBoxes& operator=(const QtModalBoxes&) = delete;
    // Closes the boxes of openMessage that are still open.
    ~QtModalBoxes() override;

    void showMessage(const QString& text) override;
    void showError(const QString& text) override;
    void openMessage(const QString& text) override;
    int openMessageCount() const override;
    bool confirm(Icon icon, const QString& text) override;
    std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                    const QString& value) override;
    std::optional<QString> pickFolder(const QString& title, const QString& startFolder) override;

private:
    // The boxes of openMessage, oldest first; each deletes itself once closed.
    QList<QPointer<QMessageBox>> m_openMessages;
};

} // namespace tessel
