/*
 * Stands in for modal boxes: each call appends a "kind: text" line to shown, and a box that asks
 * something pops the next answer from the queue the test filled, failing the test through gtest
 * when that queue is empty.
 */
#include "ScriptedBoxes.h"

#include <gtest/gtest.h>

namespace tessel::test {

namespace {

// Keeps a scripted nullopt, a box that gave nothing back, apart from a given text, even an empty
// one; callers check first that the queue is not empty.
std::optional<QString> takeFront(std::deque<std::optional<QString>>& answers)
{
    const bool given = answers.front().has_value();
    const QString text = answers.front().value_or(QString());
    answers.pop_front();
    return given ? std::optional<QString>(text) : std::nullopt;
}

} // namespace

void ScriptedBoxes::showMessage(const QString& text)
{
    shown << QStringLiteral("message: ") + text;
    if (onMessage)
        onMessage(text);
}

void ScriptedBoxes::showError(const QString& text)
{
    shown << QStringLiteral("error: ") + text;
}

void ScriptedBoxes::openMessage(const QString& text)
{
    // Goes through showMessage, so the box is recorded as "message:" and onMessage runs too.
    showMessage(text);
    openMessages << text;
}

bool ScriptedBoxes::confirm(Icon icon, const QString& text)
{
    // Recorded before the queue is checked, so an unexpected box still appears in shown; it then
    // answers no.
    shown << QStringLiteral("confirm: ") + text;
    lastConfirmIcon = icon;
    if (m_confirms.empty()) {
        ADD_FAILURE() << "unexpected confirmation: " << text.toStdString();
        return false;
    }
    const bool answer = m_confirms.front();
    m_confirms.pop_front();
    return answer;
}

std::optional<QString> ScriptedBoxes::inputBox(const QString& caption, const QString& prompt,
                                               const QString&)
{
    shown << QStringLiteral("input: ") + caption + QStringLiteral(" / ") + prompt;
    if (m_inputs.empty()) {
        ADD_FAILURE() << "unexpected input box: " << caption.toStdString();
        return std::nullopt;
    }
    return takeFront(m_inputs);
}

std::optional<QString> ScriptedBoxes::pickFolder(const QString& title, const QString& startFolder)
{
    shown << QStringLiteral("folder: ") + title;
    folderStarts << startFolder;
    if (m_folders.empty()) {
        ADD_FAILURE() << "unexpected folder picker: " << title.toStdString();
        return std::nullopt;
    }
    return takeFront(m_folders);
}

} // namespace tessel::test
