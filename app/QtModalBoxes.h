#pragma once

#include "ModalBoxes.h"

namespace tessel {

// The program's modal boxes, shown with Qt's standard dialogs.
class QtModalBoxes : public ModalBoxes {
public:
    void showMessage(const QString& text) override;
    void showError(const QString& text) override;
    bool confirm(Icon icon, const QString& text) override;
    std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                    const QString& value) override;
    std::optional<QString> pickFolder(const QString& title, const QString& startFolder) override;
};

} // namespace tessel
