/*
 * Tests how the main window hides to and returns from the system tray, built on the LiveWindow
 * fixture with its fake platform and scripted message boxes. A close or minimize hides the window
 * to the tray with a balloon while engines keep running; the tray icon and the show action restore
 * it, rerunning the show steps only when the window was hidden. A helper event filter replays the
 * minimized-then-normal states some window managers report on restore. Further tests cover a
 * missing tray, the two settings options and their write errors, the About dialog and its
 * home-page link, the help button, and Exit and Quit ending the message loop.
 */
#include "Deployment.h"
#include "LiveWindow.h"
#include "TfrmAbout.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QWindow>

using namespace tessel::test;

namespace {

// The balloon set on a plain hide to the tray; a warning set when the window was shown is kept
// instead.
const QString kHidingBalloon = QStringLiteral(
    "brindle Tessel is hiding down here, double click on this icon to show brindle Tessel again");

class TrayTest : public LiveWindow {
protected:
    // Shows the window and lets the queued show steps run.
    void showWindow()
    {
        window->show();
        // Two rounds, so events posted while the first round runs are handled too.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Lets the window system's answers to a hide or a state change arrive, as
    // they do before the user can click the tray icon. Like a window manager,
    // it then gives the focus to the window when it is shown.
    void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Only a shown, unminimized window takes the focus.
        if (window->isVisible() && !window->isMinimized())
            QApplication::setActiveWindow(window);
    }
    // Hidden in the tray means not visible yet still minimized.
    bool hiddenInTheTray() const { return !window->isVisible() && window->isMinimized(); }
    // Each run of the show steps records one "checkConnectivity", so the count is the number of
    // runs.
    qsizetype showStepsRun() const { return window->steps.count(QStringLiteral("checkConnectivity")); }
};

TEST_F(TrayTest, CloseRequestHidesToTheTrayAndKeepsTheEnginesRunning)
{
    listBuckets({{QStringLiteral("photos"), QByteArray()}});
    connectEngine(QStringLiteral("photos"));
    showWindow();
    // The spy shows whether hiding would have let the application treat its last window as closed.
    QSignalSpy lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);

    EXPECT_FALSE(window->close()) << "the close is refused";

    EXPECT_TRUE(hiddenInTheTray());
    EXPECT_EQ(lastWindowClosed.count(), 0);
    EXPECT_EQ(window->balloonHint, kHidingBalloon);
    // Waits a little so a stop of the engine after the hide would have time to show.
    QTest::qWait(200);
    EXPECT_TRUE(window->isBucketConnected(QStringLiteral("photos")));
    EXPECT_TRUE(window->TrayIcon1->isVisible());
}

TEST_F(TrayTest, CloseShowsTheBalloonSetLastAndMinimizeSetsTheInformationAgain)
{
    // Ten of a hundred units free gives the 10% warning when the window is shown.
    platform.disk = {10, 100};
    showWindow();
    const QString warning = window->balloonHint;
    ASSERT_TRUE(warning.startsWith(QStringLiteral("Only 10% of the disk space is free."))) << warning.toStdString();

    window->close();
    settle();
    EXPECT_TRUE(hiddenInTheTray());
    // The close keeps the warning set at show time instead of the hiding balloon.
    EXPECT_EQ(window->balloonHint, warning);
    EXPECT_EQ(window->balloonFlags, QSystemTrayIcon::Warning);

    platform.disk = {50, 100};
    window->ShowbrindleTessel1->trigger();
    settle();
    ASSERT_TRUE(window->isVisible());
    window->setWindowState(Qt::WindowMinimized);
    settle();
    EXPECT_TRUE(hiddenInTheTray());
    // Minimizing sets the hiding balloon as information, replacing the earlier warning.
    EXPECT_EQ(window->balloonHint, kHidingBalloon);
    EXPECT_EQ(window->balloonFlags, QSystemTrayIcon::Information);
}

TEST_F(TrayTest, RestoreRunsTheShowStepsOnlyForAHiddenWindow)
{
    showWindow();
    window->close();
    settle();
    window->steps.clear();

    // A context activation stands for the right button, which does not restore.
    emit window->TrayIcon1->activated(QSystemTrayIcon::Context);
    settle();
    EXPECT_TRUE(hiddenInTheTray()) << "the right button only opens the tray menu";

    emit window->TrayIcon1->activated(QSystemTrayIcon::Trigger);
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    // Restoring a hidden window runs the show steps once.
    EXPECT_EQ(showStepsRun(), 1);

    window->ShowbrindleTessel1->trigger();
    emit window->TrayIcon1->activated(QSystemTrayIcon::Trigger);
    settle();
    // Neither the show action nor a tray click reruns the steps while the window is already shown.
    EXPECT_EQ(showStepsRun(), 1) << "a shown window is only brought to the front";

    window->setWindowState(Qt::WindowMinimized);
    settle();
    EXPECT_TRUE(hiddenInTheTray());
    window->ShowbrindleTessel1->trigger();
    settle();
    EXPECT_TRUE(window->isVisible());
    // The minimize hid the window, so the show action runs the steps a second time, without
    // reloading the configuration.
    EXPECT_EQ(showStepsRun(), 2);
    EXPECT_FALSE(window->steps.contains(QStringLiteral("reloadConfiguration")));
}

// Reports the window's states the way an X window manager does when it maps
// a window again that has been hidden while minimized: once the window is
// shown, it reports it minimized for a moment, then normal; the focus comes
// after that (settle).
class IconifyingWindowManager : public QObject {
public:
    // Watches the window's events from construction until it is destroyed at the end of the test.
    explicit IconifyingWindowManager(QWidget* window) : m_window(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Only shows the application makes count, not those reported by the window system.
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            QWindow* handle = m_window->windowHandle();
            // Reports minimized and then normal straight after the show, before settle gives the
            // focus.
            handle->setWindowStates(Qt::WindowMinimized);
            handle->setWindowStates(Qt::WindowNoState);
        }
        // The event is passed on unchanged.
        return false;
    }

private:
    QWidget* m_window;
};

TEST_F(TrayTest, RestoreOutlastsTheMinimizedStateTheWindowManagerReportsOnTheWay)
{
    showWindow();
    IconifyingWindowManager windowManager(window);
    const std::pair<const char*, std::function<void()>> restores[] = {
        {"tray icon", [this] { emit window->TrayIcon1->activated(QSystemTrayIcon::Trigger); }},
        {"Show brindle Tessel", [this] { window->ShowbrindleTessel1->trigger(); }},
    };
    // Each restore path is tried after a close and after a minimize, four rounds in all.
    for (const auto& [how, restore] : restores) {
        for (const bool minimized : {false, true}) {
            const std::string label = std::string(how) + (minimized ? ", after a minimize" : ", after a close");
            if (minimized)
                window->setWindowState(Qt::WindowMinimized);
            else
                window->close();
            settle();
            ASSERT_TRUE(hiddenInTheTray()) << label;

            restore();
            settle();
            EXPECT_TRUE(window->isVisible()) << label;
            EXPECT_FALSE(window->isMinimized()) << label;
        }
    }

    // Once the window is back, the user's minimize hides it again.
    window->setWindowState(Qt::WindowMinimized);
    settle();
    EXPECT_TRUE(hiddenInTheTray());
}

// Without a system tray nothing may hide the window: close, minimize and the
// start-up minimize leave it minimized on the task bar, and the engines run
// on. The tray is looked for at the moment of hiding.
TEST_F(TrayTest, WithoutATrayTheWindowIsMinimizedToTheTaskBar)
{
    listBuckets({{QStringLiteral("photos"), QByteArray()}});
    connectEngine(QStringLiteral("photos"));
    // Stored as "true" so the start-up minimize case has its setting on.
    window->store().setAppValue(QStringLiteral("autoMinimize"), QStringLiteral("true"));
    const std::pair<const char*, std::function<void()>> hides[] = {
        {"close", [this] { EXPECT_FALSE(window->close()); }},
        {"minimize", [this] { window->setWindowState(Qt::WindowMinimized); }},
        {"start-up minimize", [this] {
             // Firing the start-up minimize timer at once, then waiting until it has stopped.
             window->timerMinimize->setInterval(0);
             window->timerMinimize->start();
             EXPECT_TRUE(waitFor([this] { return !window->timerMinimize->isActive(); }));
         }},
    };
    for (const auto& [how, hideWindow] : hides) {
        for (const bool tray : {false, true}) {
            const std::string label = std::string(how) + (tray ? ", with a tray" : ", without a tray");
            // The tray is present while showing, so every round starts from a shown, normal
            // window.
            trayPresent = true;
            showWindow();
            window->setWindowState(Qt::WindowNoState);
            settle();
            ASSERT_TRUE(window->isVisible() && !window->isMinimized()) << label;

            // The tray's presence changes only just before hiding, so the result shows it is
            // looked for at that moment.
            trayPresent = tray;
            hideWindow();
            settle();
            EXPECT_TRUE(window->isMinimized()) << label;
            // Only without a tray does the minimized window stay visible on the task bar.
            EXPECT_EQ(window->isVisible(), !tray) << label;
            EXPECT_TRUE(window->isBucketConnected(QStringLiteral("photos"))) << label;
        }
    }
}

TEST_F(TrayTest, SettingsOptionsWriteTheValueThatFollowsTheMark)
{
    const std::pair<QAction*, QString> options[] = {
        {window->AutoMinimize, QStringLiteral("autoMinimize")},
        {window->ShowPopups, QStringLiteral("showPopupNotifications")},
    };
    for (const auto& [option, valueName] : options) {
        // Only "true" sets the mark at creation: a stored "True" leaves it clear.
        window->store().setAppValue(valueName, QStringLiteral("True"));
        option->setChecked(false);

        // Each trigger flips the mark and writes "true" or "false" to match it.
        option->trigger();
        EXPECT_TRUE(option->isChecked());
        EXPECT_EQ(window->store().getAppValue(valueName), QStringLiteral("true"));

        option->trigger();
        EXPECT_FALSE(option->isChecked());
        EXPECT_EQ(window->store().getAppValue(valueName), QStringLiteral("false"));
    }
    EXPECT_TRUE(boxes.shown.isEmpty());

    // A folder where the settings file belongs refuses every write.
    ASSERT_TRUE(QFile::remove(window->SettingsFile));
    ASSERT_TRUE(QDir().mkpath(window->SettingsFile));
    for (const auto& [option, valueName] : options) {
        boxes.shown.clear();
        option->trigger();
        // A failed write leaves the mark as it was before the trigger.
        EXPECT_FALSE(option->isChecked()) << valueName.toStdString();
        ASSERT_EQ(boxes.shown.size(), 1);
        // Exactly one error box names the settings file.
        EXPECT_TRUE(boxes.shown[0].startsWith(QStringLiteral("error: Unable to write to ") + window->SettingsFile))
            << boxes.shown[0].toStdString();
    }
}

TEST_F(TrayTest, AboutShowsTheVersionAndItsLinkOpensTheHomePage)
{
    showWindow();
    TfrmAbout* about = forms.frmAbout.get();
    // Two runs show the dialog reopens and fills the version each time it is shown.
    for (int run = 0; run < 2; ++run) {
        // A stale label proves the version text is written again on every show.
        about->lblVersion->setText(QStringLiteral("stale"));
        bool inspected = false;
        // The dialog runs modally, so the check is queued to run inside its loop; the flag proves
        // it ran.
        QTimer::singleShot(0, about, [&] {
            inspected = true;
            EXPECT_TRUE(about->isVisible());
            EXPECT_TRUE(about->isModal());
            EXPECT_EQ(about->windowTitle(), QStringLiteral("About brindle Tessel"));
            EXPECT_EQ(about->lblVersion->text(), QStringLiteral("24071001"));
            EXPECT_EQ(about->Label2->text(), QStringLiteral("Tessel version:"));
            EXPECT_TRUE(about->Label2->font().bold());
            // Centres may differ by at most 2 pixels in Manhattan distance.
            EXPECT_LE((about->frameGeometry().center() - window->frameGeometry().center()).manhattanLength(), 2)
                << "centred on the main window";
            // Clicking close ends the modal loop so the trigger below returns.
            QTest::mouseClick(about->btnClose, Qt::LeftButton);
        });
        window->About1->trigger();
        EXPECT_TRUE(inspected);
        EXPECT_FALSE(about->isVisible());
    }

    const QString text = about->HTMLabel1->text();
    EXPECT_TRUE(text.contains(QStringLiteral("<B>brindle Tessel</B> is a virtual drive control panel for ")));
    // Captures the href of the link that ends the text.
    const QRegularExpressionMatch link = QRegularExpression(QStringLiteral("<A href=\"([^\"]*)\">brindle Cloud Storage</A>\\. $"))
                                             .match(text);
    ASSERT_TRUE(link.hasMatch()) << text.toStdString();
    emit about->HTMLabel1->linkActivated(link.captured(1));
    // The fake platform records the opened link, which must be the deployment's home page.
    EXPECT_EQ(platform.openedUrls, QStringList{tessel::deployment::homePage()});
}

TEST_F(TrayTest, HelpButtonOpensTheDocumentation)
{
    window->btnHelp->click();
    // The help button opens the deployment's help page through the platform.
    EXPECT_EQ(platform.openedUrls, QStringList{tessel::deployment::helpPage()});
}

} // namespace

namespace {

// The message loop ends through Exit and Quit, with the window shown and with
// it hidden; the end closes the shown window without hiding it to the tray.
TEST_F(TrayTest, ExitAndQuitEndTheMessageLoop)
{
    // Each of the two actions is tried with the window shown and hidden.
    for (QAction* action : {window->Exit1, window->QuitTessel1}) {
        for (const bool shown : {true, false}) {
            if (shown)
                showWindow();
            else
                window->hide();
            // The trigger is queued so that it runs inside the loop started by exec below.
            QTimer::singleShot(0, action, &QAction::trigger);
            // Ends a loop that the action did not end, with another code.
            QTimer fallback;
            fallback.setSingleShot(true);
            // After 5 s exits with code 7, so a loop the action failed to end cannot hang the test
            // and shows as a mismatch.
            QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(7); });
            fallback.start(5000);

            // exec returns 0 only when the action ended the loop itself.
            EXPECT_EQ(QCoreApplication::exec(), 0)
                << action->objectName().toStdString() << (shown ? ", shown" : ", hidden");
            settle();
            if (shown) {
                // A shown window that the ending closes is not minimized into the tray.
                EXPECT_FALSE(window->isMinimized())
                    << action->objectName().toStdString() << ": ending is no hiding to the tray";
            }
        }
    }
}

} // namespace
