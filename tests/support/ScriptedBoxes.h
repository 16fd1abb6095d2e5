#pragma once

#include "ModalBoxes.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

namespace tessel::test {

// Modal boxes answered from a script. Every box shown is recorded as
// "<kind>: <text>"; a box that finds no scripted answer fails the test.
class ScriptedBoxes : public ModalBoxes {
public:
    void showMessage(const QString& text) override;
    void showError(const QString& text) override;
    // Recorded as a message; the box stays in openMessages until the test
    // closes it.
    void openMessage(const QString& text) override;
    int openMessageCount() const override { return int(openMessages.size()); }
    bool confirm(Icon icon, const QString& text) override;
    std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                    const QString& value) override;
    std::optional<QString> pickFolder(const QString& title, const QString& startFolder) override;

    // The next answers, taken in order.
    void answerConfirm(bool yes) { m_confirms.push_back(yes); }
    void answerInput(std::optional<QString> text) { m_inputs.push_back(std::move(text)); }
    void answerFolder(std::optional<QString> folder) { m_folders.push_back(std::move(folder)); }

    // Everything shown so far, oldest first.
    QStringList shown;
    // Runs while each plain message is shown, with its text.
    std::function<void(const QString&)> onMessage;
    // The texts of the boxes of openMessage still open, oldest first.
    QStringList openMessages;
    // The icon of the last confirmation.
    Icon lastConfirmIcon = Icon::None;
    // The folder each folder picker was asked to open in, oldest first.
    QStringList folderStarts;

private:
    std::deque<bool> m_confirms;
    std::deque<std::optional<QString>> m_inputs;
    std::deque<std::optional<QString>> m_folders;
};

} // namespace tessel::test
