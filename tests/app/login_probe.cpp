// Signs in through the login window again and again until it is killed, on a
// platform whose folders lie under $PROBE_ROOT and against the service that the
// environment names. It prints "ready" once the windows exist, then one line
// per box (PrintedBoxes.h). The tests kill it at random moments.

#include "FakePlatform.h"
#include "PrintedBoxes.h"
#include "ProgramMain.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

namespace {

// The main window without its notification channel: only the sign-in matters.
class QuietMain : public TFrmMain {
public:
    using TFrmMain::TFrmMain;

protected:
    void openNotificationChannel() override {}
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    tessel::test::FakePlatform platform(qEnvironmentVariable("PROBE_ROOT"));
    tessel::test::PrintedBoxes boxes;
    const tessel::Forms forms = tessel::createForms(
        [&] { return std::make_unique<QuietMain>(platform, boxes); }, platform, boxes);
    forms.frmLogin->edUserName->setText(qEnvironmentVariable("PROBE_USER"));
    forms.frmLogin->edPassword->setText(qEnvironmentVariable("PROBE_PASSWORD"));
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        forms.frmLogin->btnLogin->click();
}
