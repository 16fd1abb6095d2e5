#pragma once

#include "ModalBoxes.h"

#include <cstdio>

namespace tessel::test {

// Modal boxes for the probes, programs of the tests that run in a process of
// their own: each box is printed to standard output as one line
// "<kind>: <text>" (CR and LF written as \r and \n); confirmations are answered
// No, input boxes and folder pickers cancelled.
class PrintedBoxes : public ModalBoxes {
public:
    void showMessage(const QString& text) override { print("message", text); }
    void showError(const QString& text) override { print("error", text); }
    void openMessage(const QString& text) override { print("message", text); }
    int openMessageCount() const override { return 0; }
    bool confirm(Icon, const QString& text) override
    {
        print("confirm", text);
        return false;
    }
    std::optional<QString> inputBox(const QString&, const QString& prompt, const QString&) override
    {
        print("input", prompt);
        return std::nullopt;
    }
    std::optional<QString> pickFolder(const QString& title, const QString&) override
    {
        print("folder", title);
        return std::nullopt;
    }

    static void print(const char* kind, QString text)
    {
        text.replace(QStringLiteral("\r"), QStringLiteral("\\r")).replace(QStringLiteral("\n"), QStringLiteral("\\n"));
        std::printf("%s: %s\n", kind, text.toUtf8().constData());
        std::fflush(stdout);
    }
};

} // namespace tessel::test
