#pragma once

#include <QString>
#include <optional>

namespace tessel {

// Every modal box the program shows passes through here, so that tests can
// answer them. The program's implementation shows real Qt boxes, each with its
// text as plain text, whatever the text holds.
class ModalBoxes {
public:
    enum class Icon { None, Information, Warning, Error, Question };

    virtual ~ModalBoxes() = default;

    // A plain message: application title, no icon, one OK button.
    virtual void showMessage(const QString& text) = 0;
    // The standard error box: application title, stop icon, one OK button.
    virtual void showError(const QString& text) = 0;
    // A plain message that does not wait for the user: its box opens on top
    // of those open already and the call returns at once.
    virtual void openMessage(const QString& text) = 0;
    // How many boxes of openMessage the user has not closed yet.
    virtual int openMessageCount() const = 0;
    // A box with the given icon and the buttons Yes and No; true for Yes.
    virtual bool confirm(Icon icon, const QString& text) = 0;
    // A box with a caption, a prompt and one line of text, OK and Cancel;
    // the edited text on OK, nothing on Cancel.
    virtual std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                            const QString& value) = 0;
    // A folder picker; the chosen existing folder, or nothing when cancelled.
    // It opens in startFolder when that is an existing folder given by its
    // full path, else in the user's home folder.
    virtual std::optional<QString> pickFolder(const QString& title, const QString& startFolder) = 0;
};

} // namespace tessel
