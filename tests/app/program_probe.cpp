// The program in a process of its own, on a platform whose folders lie under
// $PROBE_ROOT and whose file-system driver is installed. Its modal boxes answer
// by themselves: each is printed to standard output as one line
// "<kind>: <text>" (CR and LF written as \r and \n) and closed at once,
// confirmations are answered No, input boxes and folder pickers cancelled.

#include "FakePlatform.h"
#include "ModalBoxes.h"
#include "ProgramMain.h"

#include <cstdio>

namespace {

class PrintedBoxes : public tessel::ModalBoxes {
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

private:
    static void print(const char* kind, QString text)
    {
        text.replace(QStringLiteral("\r"), QStringLiteral("\\r")).replace(QStringLiteral("\n"), QStringLiteral("\\n"));
        std::printf("%s: %s\n", kind, text.toUtf8().constData());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv)
{
    PrintedBoxes boxes;
    return tessel::programMain(argc, argv, boxes, [] {
        return std::make_unique<tessel::test::FakePlatform>(qEnvironmentVariable("PROBE_ROOT"));
    });
}
