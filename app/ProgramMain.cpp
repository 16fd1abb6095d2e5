#include "ProgramMain.h"

#include "Error.h"
#include "Platform.h"
#include "QtModalBoxes.h"
#include "Resources.h"
#include "TApplication.h"

#include <cstdio>

namespace tessel {

namespace {

const QString kStyleName = QStringLiteral("Sapphire Kamri");
const QString kInstanceName = QStringLiteral("app.brd.tessel");

// The run after the application's set-up: the instance decision, the
// windows, the message loop and the teardown.
int runProgram(ModalBoxes& boxes, const PlatformFactory& makePlatform)
{
    // Never destroyed: a worker that the exit gave up on, stuck beneath a mount
    // that does not answer, may still call it until the process has ended.
    Platform* const platform = makePlatform().release();
    SingleInstanceGuard guard(kInstanceName, TFrmMain::dataFolder(*platform));
    if (guard.lastError() == kErrorAlreadyExists)
        return 0;
    // Without the guard two instances could run engines on the same ports and
    // mounts; the program does not start unguarded.
    if (guard.lastError() != 0)
        throw Error(QStringLiteral("Cannot make sure that only one instance runs. %1")
                        .arg(guard.errorText()));

    // A logout, a kill or a closed terminal ends the run as Exit does, engines
    // included. Requests during the teardown wait until the process ends.
    EndRequestWatcher endRequests([] { terminateApplication(); });

    Forms forms = createForms(
        [&] { return std::make_unique<TFrmMain>(*platform, boxes); }, *platform, boxes);
    int exitStatus = kExitNormal;
    // A request to end while the creation waited for the service ends the run
    // before the window shows.
    if (!endRequested()) {
        forms.FrmMain->show();
        exitStatus = QApplication::exec();
    }

    // The teardown waits for the engines to unmount and detaches what they
    // left. The guard is held until all of it is over: a start meanwhile
    // would run engines on the same ports and folders.
    forms.FrmMain->FormDestroy();
    forms = Forms();
    return exitStatus;
}

} // namespace

Forms::~Forms()
{
    reset();
}

Forms& Forms::operator=(Forms&& other) noexcept
{
    if (this == &other)
        return *this;
    reset();
    FrmMain = std::move(other.FrmMain);
    frmSettings = std::move(other.frmSettings);
    frmAbout = std::move(other.frmAbout);
    frmProgress = std::move(other.frmProgress);
    frmLogin = std::move(other.frmLogin);
    frmQuota = std::move(other.frmQuota);
    frmCacheInformation = std::move(other.frmCacheInformation);
    frmRegister = std::move(other.frmRegister);
    return *this;
}

void Forms::reset()
{
    frmRegister.reset();
    frmCacheInformation.reset();
    frmQuota.reset();
    frmLogin.reset();
    frmProgress.reset();
    frmAbout.reset();
    frmSettings.reset();
    FrmMain.reset();
}

Forms createForms(const MainWindowFactory& makeMainWindow, Platform& platform, ModalBoxes& boxes)
{
    Forms forms;
    forms.FrmMain = makeMainWindow();
    guarded(boxes, [&] { forms.FrmMain->FormCreate(); });
    forms.frmSettings = std::make_unique<TfrmSettings>(platform, boxes, forms.FrmMain.get());
    forms.frmAbout = std::make_unique<TfrmAbout>(platform, forms.FrmMain.get());
    forms.frmProgress = std::make_unique<TfrmProgress>(forms.FrmMain.get());
    forms.frmLogin = std::make_unique<TfrmLogin>(*forms.FrmMain, boxes);
    forms.frmQuota = std::make_unique<TfrmQuota>();
    forms.frmCacheInformation = std::make_unique<TfrmCacheInformation>();
    forms.frmRegister = std::make_unique<TfrmRegister>(*forms.FrmMain, boxes, forms.FrmMain.get());

    forms.frmSettings->attach(forms.FrmMain.get(), forms.frmProgress.get(),
                              forms.frmCacheInformation.get());
    forms.FrmMain->dialogs = {forms.frmSettings.get(), forms.frmAbout.get(),
                              forms.frmProgress.get(), forms.frmLogin.get(),
                              forms.frmQuota.get(), forms.frmCacheInformation.get(),
                              forms.frmRegister.get()};
    return forms;
}

int programMain(int argc, char** argv)
{
    QtModalBoxes boxes;
    return programMain(argc, argv, boxes, createSystemPlatform);
}

int programMain(int argc, char** argv, ModalBoxes& boxes, const PlatformFactory& makePlatform)
{
    TApplication application(argc, argv, boxes);
    application.setApplicationName(QStringLiteral("Tessel"));
    application.setOrganizationName(QStringLiteral("brindle"));
    application.setWindowIcon(resources::programIcon());
    // The window hides to the tray; only Quit and Exit end the run.
    QApplication::setQuitOnLastWindowClosed(false);

    if (!resources::trySetStyle(kStyleName))
        boxes.showError(QStringLiteral("Style '%1' not found").arg(kStyleName));

    try {
        return runProgram(boxes, makePlatform);
    } catch (const std::exception& e) {
        // Nothing handles an error that comes this far: the run ends on an
        // error after saying why, on the error output and in a box for a
        // user who started the program from a menu.
        std::fprintf(stderr, "brindle Tessel: %s\n", e.what());
        std::fflush(stderr);
        boxes.showError(QString::fromUtf8(e.what()));
        return kExitOnError;
    }
}

} // namespace tessel
