#pragma once

#include "TFrmMain.h"
#include "TfrmAbout.h"
#include "TfrmCacheInformation.h"
#include "TfrmLogin.h"
#include "TfrmProgress.h"
#include "TfrmQuota.h"
#include "TfrmRegister.h"
#include "TfrmSettings.h"

#include <functional>
#include <memory>

namespace tessel {

class ModalBoxes;
class Platform;

// Every window of the program, each created once and alive until the end of
// the run.
struct Forms {
    std::unique_ptr<TFrmMain> FrmMain;
    std::unique_ptr<TfrmSettings> frmSettings;
    std::unique_ptr<TfrmAbout> frmAbout;
    std::unique_ptr<TfrmProgress> frmProgress;
    std::unique_ptr<TfrmLogin> frmLogin;
    std::unique_ptr<TfrmQuota> frmQuota;
    std::unique_ptr<TfrmCacheInformation> frmCacheInformation;
    std::unique_ptr<TfrmRegister> frmRegister;

    Forms() = default;
    Forms(Forms&&) = default;
    // The windows held so far are destroyed first, as by the destructor.
    Forms& operator=(Forms&& other) noexcept;
    // The dialogs go first, the main window last.
    ~Forms();

private:
    // Destroys the windows, the dialogs first: the main window is their parent.
    void reset();
};

using MainWindowFactory = std::function<std::unique_ptr<TFrmMain>()>;
using PlatformFactory = std::function<std::unique_ptr<Platform>()>;

// Creates the windows in their fixed order and lets them reach each other. The
// main window's creation steps run before any dialog exists; an error in them
// is shown in the standard error box and start-up goes on with the next window.
Forms createForms(const MainWindowFactory& makeMainWindow, Platform& platform, ModalBoxes& boxes);

// The program: one instance per user, the windows, the message loop and the
// shutdown. Returns the process's exit code.
int programMain(int argc, char** argv);
// The same program with the modal boxes and the platform it is given.
int programMain(int argc, char** argv, ModalBoxes& boxes, const PlatformFactory& makePlatform);

} // namespace tessel
