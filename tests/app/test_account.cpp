/*
 * Tests the account side of the program: the session check made while the main window is created,
 * the order of start-up requests, the statistics record, the connectivity check, sign-in and
 * sign-out, and the login and register windows. In-process tests build windows on a temporary
 * platform folder and talk to a FakeAccountService, which records each request and answers from
 * scripted replies keyed by resource. ProgramStart and StartUpCallHeld run the whole program probe
 * as a child process in its own folder tree, with its environment pointed at the fake service.
 * SignInKilled runs the login probe and kills it at random moments to check that the stored token
 * and secret stay a matching pair.
 */
#include "AccountClient.h"
#include "ConfigStore.h"
#include "IniFile.h"
#include "Deployment.h"
#include "FakeAccountService.h"
#include "FakePlatform.h"
#include "PopupBox.h"
#include "ProgramMain.h"
#include "ScriptedBoxes.h"
#include "TestFiles.h"
#include "Wait.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStackedWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <csignal>

using tessel::test::FakeAccountService;
using tessel::test::FakePlatform;
using tessel::test::PointedAtService;
using tessel::test::ScriptedBoxes;
using tessel::test::readBytes;
using tessel::test::waitFor;
using tessel::test::writeBytes;

namespace {

// The exact rich text the popup must carry after an accepted session check; it is compared
// character for character with the popup's text.
const QString kSignedInPopup = QStringLiteral(
    "<P align=\"center\"><IMG src=\"res://logo_shadow\"></P><BR><P align=\"center\"><FONT  size=\"16\" "
    "face=\"Arial\"><B>You are logged in to your brindle account</B></FONT></P>");

// The real main window; only the notification channel stays closed.
class AccountMain : public TFrmMain {
public:
    using TFrmMain::TFrmMain;
    using TFrmMain::checkConnectivity;
    using TFrmMain::checkSession;
    using TFrmMain::uploadStatistics;

protected:
    // Left empty so that creating a window opens no notification channel; the using declarations
    // above make the protected checks callable from the tests.
    void openNotificationChannel() override {}
};

// Builds the reply description given to the fake service: an HTTP status and a JSON body, which is
// empty when none is given.
QJsonObject answer(int status, const QJsonObject& body = {})
{
    return {{QStringLiteral("status"), status}, {QStringLiteral("json"), body}};
}

// A reply whose body holds only a "message" text, the shape used for session-check answers and
// refused sign-ins.
QJsonObject message(int status, const QString& text)
{
    return answer(status, {{QStringLiteral("message"), text}});
}

// A sign-in reply with status 201 and the given object under "id"; the login cases show that only
// this status, with "id" an object, counts as success.
QJsonObject signInReply(const QJsonObject& id)
{
    return answer(201, {{QStringLiteral("id"), id}});
}

// The four controls that show the sign-in, in the order Login1, Logout1,
// btnLogin, btnRegister.
struct Controls {
    // One flag per control, true when that control is enabled.
    bool Login1, Logout1, btnLogin, btnRegister;
    // The defaulted comparison lets one EXPECT_EQ check all four flags at once.
    bool operator==(const Controls&) const = default;
};

// Lets gtest print a Controls value with each flag named, so a failed comparison shows which
// control differs.
std::ostream& operator<<(std::ostream& os, const Controls& c)
{
    return os << "{Login1 " << c.Login1 << ", Logout1 " << c.Logout1 << ", btnLogin " << c.btnLogin
              << ", btnRegister " << c.btnRegister << '}';
}

// Members are built in declaration order, so the service exists before the PointedAtService that
// takes it, and dir exists before the platform that uses its path.
class AccountTest : public ::testing::Test {
protected:
    FakeAccountService service;
    PointedAtService pointed{service};
    QTemporaryDir dir;
    FakePlatform platform{dir.path()};
    ScriptedBoxes boxes;
    tessel::Forms forms;
    // Set by the factory in makeForms, or by a test to a window of its own; the fixture does not
    // own it.
    AccountMain* window = nullptr;

    // Every test needs the fake service, so a service that failed to start stops the test and
    // prints its start error.
    void SetUp() override { ASSERT_TRUE(service.started()) << service.startError().toStdString(); }

    // The data folder FakePlatform puts under the temporary directory; settings files are written
    // here before a window reads them.
    QString dataFolder() const { return dir.path() + QStringLiteral("/roaming/brindle/Tessel/"); }

    // The application settings file as a previous run left it.
    void storeSettings(const QByteArray& lines)
    {
        // mkpath also succeeds when the folder already exists, so storeSettings can be called
        // again for each case.
        QDir().mkpath(dataFolder());
        // The file always starts with the section header and configMigrated=true, followed by the
        // given lines, all with CRLF line ends.
        writeBytes(dataFolder() + QStringLiteral("brdtesselSettings.conf"),
                   "[Settings]\r\nconfigMigrated=true\r\n" + lines);
    }

    // Every window, created the way the program creates them.
    tessel::Forms makeForms()
    {
        // Builds every window as the program does, with a factory that hands over an AccountMain
        // of this fixture.
        return tessel::createForms(
            [this] {
                auto main = std::make_unique<AccountMain>(platform, boxes);
                // The raw pointer is kept before the unique_ptr is returned, since ownership
                // passes to createForms.
                window = main.get();
                return main;
            },
            platform, boxes);
    }
    // Assigning new forms replaces the ones from an earlier call, so a test can start the program
    // again in the same folder.
    void create() { forms = makeForms(); }

    // Reads the enabled state of Login1, Logout1, btnLogin and btnRegister, in that order, from
    // the current window.
    Controls controls() const
    {
        return {window->Login1->isEnabled(), window->Logout1->isEnabled(), window->btnLogin->isEnabled(),
                window->btnRegister->isEnabled()};
    }

    // Each recorded request as its method and path, in the order they arrived, such as "GET
    // /v1/auth/myip".
    QStringList requestLines() const
    {
        QStringList lines;
        for (const FakeAccountService::Request& request : service.requests())
            lines << request.line();
        return lines;
    }

    // Only the requests whose path matches exactly, such as "/v2/auth/checkauth".
    QList<FakeAccountService::Request> requestsTo(const QString& path) const
    {
        QList<FakeAccountService::Request> found;
        for (const FakeAccountService::Request& request : service.requests())
            if (request.path == path)
                found << request;
        return found;
    }

    // Reads a value from the store of the current window, so a case sees what its window last
    // saved.
    QString appValue(const QString& name) { return window->store().getAppValue(name); }
};

// Each case writes its own settings file, builds one window on its own folder and platform, then
// checks the controls, the session-check request, the file and the popup.
TEST_F(AccountTest, SessionCheckSetsTheStartStateOfTheFourControls)
{
    // Signed out: Login1, btnLogin and btnRegister are enabled and Logout1 is not.
    const Controls signedOut{true, false, true, true};
    // Signed in: only Logout1 is enabled.
    const Controls signedIn{false, true, false, false};
    // All four enabled, the state the cases show when a check was made but not accepted.
    const Controls asLaidOut{true, true, true, true};
    const struct {
        const char* name;
        QByteArray stored;
        // No reply means that no session check may be made; a reply is both what the service
        // answers and a sign that exactly one check is expected.
        std::optional<QJsonObject> reply;
        Controls state;
        bool popup;
    } cases[] = {
        {"nothing stored", "", std::nullopt, signedOut, false},
        {"token without secret", "token=746F6B\r\n", std::nullopt, signedOut, false},
        {"secret without token", "secret=736563\r\n", std::nullopt, signedOut, false},
        {"empty secret", "token=746F6B\r\nsecret=\r\n", std::nullopt, signedOut, false},
        {"token that decodes to nothing", "token=ZZ\r\nsecret=736563\r\n", std::nullopt, signedOut, false},
        {"accepted", "token=746F6B\r\nsecret=736563\r\n", message(200, QStringLiteral("ok")), signedIn, true},
        {"rejected", "token=746F6B\r\nsecret=736563\r\n", message(401, QStringLiteral("expired")), asLaidOut, false},
        {"answered 201", "token=746F6B\r\nsecret=736563\r\n", message(201, QStringLiteral("ok")), asLaidOut, false},
        {"service unreachable", "token=746F6B\r\nsecret=736563\r\n",
         QJsonObject{{QStringLiteral("drop"), true}}, asLaidOut, false},
    };
    // The first five cases lack a usable pair, token or secret missing, empty or not decodable,
    // and make no request; only a 200 answer signs in, while 401, 201 and a dropped connection
    // leave the controls as laid out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        FakePlatform casePlatform(caseDir.path());
        QDir().mkpath(caseDir.path() + QStringLiteral("/roaming/brindle/Tessel"));
        const QString settingsFile = caseDir.path() + QStringLiteral("/roaming/brindle/Tessel/brdtesselSettings.conf");
        const QByteArray settings = "[Settings]\r\nconfigMigrated=true\r\n" + c.stored;
        writeBytes(settingsFile, settings);
        // The service is shared by all cases, so answers and requests from the previous case are
        // cleared first.
        service.clearAnswers();
        if (c.reply)
            service.answer(QStringLiteral("auth/checkauth"), *c.reply);
        service.clearRequests();

        // Built directly rather than through createForms; FormCreate runs the start-up checks,
        // including the session check.
        AccountMain caseWindow(casePlatform, boxes);
        caseWindow.FormCreate();

        // controls() reads through window, so it points at this case's window only for the
        // comparison and is cleared before that window goes out of scope.
        window = &caseWindow;
        EXPECT_EQ(controls(), c.state);
        window = nullptr;
        const QList<FakeAccountService::Request> checks = requestsTo(QStringLiteral("/v2/auth/checkauth"));
        ASSERT_EQ(checks.size(), c.reply ? 1 : 0);
        if (c.reply) {
            // The check sends the stored token and secret as plain text, together with the
            // platform's guid as the fingerprint.
            const QList<std::pair<QString, QString>> fields{{QStringLiteral("token"), QStringLiteral("tok")},
                                                            {QStringLiteral("secret"), QStringLiteral("sec")},
                                                            {QStringLiteral("fingerprint"), casePlatform.guid}};
            EXPECT_EQ(checks[0].fields(), fields);
        }
        // The settings file stays byte for byte as written, whether the check was accepted,
        // rejected or never made.
        EXPECT_EQ(readBytes(settingsFile), settings) << "the stored sign-in stays as it was";
        const QList<tessel::PopupMessage*> popups = caseWindow.Msg2->messages();
        ASSERT_EQ(popups.size(), c.popup ? 1 : 0);
        if (c.popup) {
            EXPECT_EQ(popups[0]->text(), kSignedInPopup);
            // The popup's maximum duration is 20000, twenty seconds if the unit is milliseconds.
            EXPECT_EQ(popups[0]->maxDuration(), 20000);
            EXPECT_TRUE(popups[0]->isVisible()) << "shown at once, while the main window is hidden";
            EXPECT_FALSE(caseWindow.isVisible());
            // A popup taller than 117 pixels is taken to mean that the logo image was loaded into
            // it.
            EXPECT_GT(popups[0]->height(), 117) << "the logo is in the popup";
        }
        // No case shows a modal box.
        EXPECT_TRUE(boxes.shown.isEmpty());
    }
}

// Runs once with a stored sign-in and once without, counting requests after creation, after the
// first show and after a second show.
TEST_F(AccountTest, StartUpAsksTheServiceInItsOrder)
{
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "with a stored sign-in" : "without a sign-in");
        QTemporaryDir caseDir;
        FakePlatform casePlatform(caseDir.path());
        const QString folder = caseDir.path() + QStringLiteral("/roaming/brindle/Tessel/");
        QDir().mkpath(folder);
        // An engine file is already present, so the expected lines hold no engine download.
        writeBytes(folder + QStringLiteral("rcbrd.exe"), "engine");
        if (stored)
            writeBytes(folder + QStringLiteral("brdtesselSettings.conf"),
                       "[Settings]\r\ntoken=" + tessel::stringToHex("demo-token").toLatin1() + "\r\nsecret="
                           + tessel::stringToHex("demo-secret").toLatin1() + "\r\n");
        service.clearRequests();

        AccountMain caseWindow(casePlatform, boxes);
        caseWindow.FormCreate();
        // Creation first looks up the address, then posts the statistics, and only with a stored
        // pair then checks the session.
        QStringList expected{QStringLiteral("GET /v1/auth/myip"), QStringLiteral("POST /v1/stat/data")};
        if (stored)
            expected << QStringLiteral("GET /v2/auth/checkauth");
        EXPECT_EQ(requestLines(), expected);
        EXPECT_EQ(caseWindow.Msg2->messages().size(), stored ? 1 : 0);

        // The first show adds one address lookup and clears firstStartup, which shows that it went
        // on to load the list.
        caseWindow.FormShow();
        expected << QStringLiteral("GET /v1/auth/myip");
        EXPECT_EQ(requestLines(), expected);
        EXPECT_FALSE(caseWindow.firstStartup) << "the show went on to the list load";
        caseWindow.timerMinimize->stop();

        // A second show adds one more lookup, so the connectivity check is not limited to the
        // first show.
        caseWindow.FormShow();
        expected << QStringLiteral("GET /v1/auth/myip");
        EXPECT_EQ(requestLines(), expected) << "every show checks the connection";
        EXPECT_TRUE(boxes.shown.isEmpty());
    }
}

// Each case sets the platform's guid and computer name and the address answer, then checks the
// name sent and the two requests uploadStatistics makes.
TEST_F(AccountTest, StatisticsRecordCarriesTheMachineTheComputerAndTheAddress)
{
    const struct {
        const char* name;
        QString guid;
        QString computer;
        QJsonObject myip;
        QString sentName;
        QString sentAddress;
    } cases[] = {
        {"plain", QStringLiteral("4f1c2b7e-0d3a"), QStringLiteral("TESTBOX"),
         answer(200, {{QStringLiteral("IPv4"), QStringLiteral("198.51.100.23")}}), QStringLiteral("TESTBOX"),
         QStringLiteral("198.51.100.23")},
        {"long dotted name, no address", QString(), QStringLiteral("build-machine-number-7.corp.example"),
         answer(503), QStringLiteral("build-machine-n"), QStringLiteral("Anonymous")},
        {"quotes in the values", QStringLiteral("id\"x"), QStringLiteral("a\\b"),
         answer(200, {{QStringLiteral("IPv4"), QStringLiteral("1\"2")}}), QStringLiteral("a\\b"),
         QStringLiteral("1\"2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's platform is reused, so each case overwrites guid and name before building
        // its window.
        platform.guid = c.guid;
        platform.name = c.computer;
        service.answer(QStringLiteral("auth/myip"), c.myip);
        service.clearRequests();
        AccountMain caseWindow(platform, boxes);
        caseWindow.MachineId = c.guid;

        // The name is cut to its first fifteen characters: "build-machine-number-7.corp.example"
        // becomes "build-machine-n"; dots are not treated as separators.
        EXPECT_EQ(caseWindow.GetComputerNameFromWindows(), c.sentName);
        EXPECT_TRUE(caseWindow.uploadStatistics());

        const QList<FakeAccountService::Request> requests = service.requests();
        // Exactly two requests: the address lookup, then the post of the record.
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[0].line(), QStringLiteral("GET /v1/auth/myip"));
        EXPECT_EQ(requests[1].line(), QStringLiteral("POST /v1/stat/data"));
        // The expected record is built with the program's own statisticsRecord, so this checks
        // which guid, name and address go in, not the record's layout; a failed lookup gives
        // "Anonymous", and quotes and backslashes pass through as given.
        const QList<std::pair<QString, QString>> fields{
            {QStringLiteral("stat_data"), tessel::account::statisticsRecord(c.guid, c.sentName, c.sentAddress)},
            {QStringLiteral("stat_key"), tessel::deployment::statisticsKey()}};
        EXPECT_EQ(requests[1].fields(), fields);
    }

    // With a 200 answer to the post, uploadStatistics reports failure.
    service.answer(QStringLiteral("stat/data"), answer(200));
    EXPECT_FALSE(AccountMain(platform, boxes).uploadStatistics());
}

// Only checks the key's form: exactly 64 characters, each 0-9 or a-f.
TEST(StatisticsKey, IsSixtyFourLowerCaseHexadecimalDigits)
{
    static const QRegularExpression key(QStringLiteral("^[0-9a-f]{64}$"));
    const QString sent = tessel::deployment::statisticsKey();
    EXPECT_TRUE(key.match(sent).hasMatch()) << sent.toStdString();
}

// One window is used for every case; each case replaces the address answer before checking again.
TEST_F(AccountTest, ConnectivityFailsOnExactlyAnonymous)
{
    create();
    const struct {
        QJsonObject myip;
        bool online;
    } cases[] = {
        {answer(200, {{QStringLiteral("IPv4"), QStringLiteral("203.0.113.5")}}), true},
        {answer(200, {{QStringLiteral("IPv4"), QString()}}), true},
        {answer(200, {{QStringLiteral("IPv4"), QStringLiteral("anonymous")}}), true},
        {answer(200, {{QStringLiteral("IPv4"), QStringLiteral("Anonymous")}}), false},
        {answer(200, {{QStringLiteral("ip"), QStringLiteral("203.0.113.5")}}), false},
        {answer(500), false},
        {QJsonObject{{QStringLiteral("drop"), true}}, false},
    };
    // Per the table, an empty address or lowercase "anonymous" counts as online, while exactly
    // "Anonymous", a body without "IPv4", a 500 status or a dropped connection counts as offline.
    for (const auto& c : cases) {
        service.answer(QStringLiteral("auth/myip"), c.myip);
        EXPECT_EQ(window->checkConnectivity(), c.online) << QJsonDocument(c.myip).toJson().constData();
    }
}

// Checks that a sign-in stores the new token and secret only when both arrive, and otherwise
// leaves the old pair.
TEST_F(AccountTest, LoginStoresTokenAndSecretTogetherOrNotAtAll)
{
    const QString oldToken = tessel::stringToHex("old-token");
    const QString oldSecret = tessel::stringToHex("old-secret");
    const struct {
        const char* name;
        QJsonObject reply;
        bool signedIn;
        QString token;
        QString secret;
    } cases[] = {
        {"accepted", signInReply({{QStringLiteral("token"), QStringLiteral("t\u00f6k")}, {QStringLiteral("secret"), QStringLiteral("s3")}}),
         true, QStringLiteral("74C3B66B"), QStringLiteral("7333")},
        {"no secret", signInReply({{QStringLiteral("token"), QStringLiteral("new-token")}}), false, oldToken, oldSecret},
        {"secret as number", signInReply({{QStringLiteral("token"), QStringLiteral("new")}, {QStringLiteral("secret"), 5}}),
         true, QStringLiteral("6E6577"), QStringLiteral("35")},
        {"secret as null", signInReply({{QStringLiteral("token"), QStringLiteral("new")}, {QStringLiteral("secret"), QJsonValue()}}),
         false, oldToken, oldSecret},
        {"200 is no success", answer(200, {{QStringLiteral("id"), QJsonObject{{QStringLiteral("token"), QStringLiteral("a")}, {QStringLiteral("secret"), QStringLiteral("b")}}}}),
         false, oldToken, oldSecret},
        {"id as text", answer(201, {{QStringLiteral("id"), QStringLiteral("x")}}), false, oldToken, oldSecret},
        {"refused", message(401, QStringLiteral("Invalid username or password")), false, oldToken, oldSecret},
    };
    // The stored pair is rejected at start-up (401), so the window begins with all four controls
    // enabled and does not count as signed in.
    storeSettings("token=" + oldToken.toLatin1() + "\r\nsecret=" + oldSecret.toLatin1() + "\r\n");
    service.answer(QStringLiteral("auth/checkauth"), message(401, QStringLiteral("expired")));
    create();
    // Per the table, a numeric secret is accepted and stored, while a missing or null secret, a
    // 200 status, or an "id" that is text leave the old pair.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same old pair and the same signed-out menu state, so the cases
        // do not depend on one another.
        window->store().setAppValue(QStringLiteral("token"), oldToken);
        window->store().setAppValue(QStringLiteral("secret"), oldSecret);
        window->Login1->setEnabled(true);
        window->Logout1->setEnabled(false);
        service.answer(QStringLiteral("auth/login"), c.reply);
        service.clearRequests();

        // The user name keeps its surrounding spaces; as the query check below shows, they are
        // sent percent-encoded, not trimmed.
        EXPECT_EQ(window->login(QStringLiteral(" user "), QStringLiteral("p w"), QStringLiteral("fp")), c.signedIn);

        EXPECT_EQ(appValue(QStringLiteral("token")), c.token);
        EXPECT_EQ(appValue(QStringLiteral("secret")), c.secret);
        // Login1 and Logout1 follow the result, while btnLogin and btnRegister stay enabled either
        // way.
        EXPECT_EQ(controls(), (Controls{!c.signedIn, c.signedIn, true, true}))
            << "only the menu items follow a sign-in";
        const QList<FakeAccountService::Request> requests = service.requests();
        // One GET per sign-in, carrying user name, password and fingerprint in the query string.
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].line(), QStringLiteral("GET /v2/auth/login"));
        EXPECT_EQ(requests[0].query, QByteArray("username=%20user%20&password=p%20w&fingerprint=fp"));
    }
}

TEST_F(AccountTest, AStoredSignInIsCheckedWithTheTextsTheServiceGave)
{
    // The account's token holds non-ASCII characters and a space, and its secret holds &, = and +,
    // so both must be stored and sent back unchanged for the next start's check to pass.
    service.setAccount({{QStringLiteral("username"), QStringLiteral("anna")},
                        {QStringLiteral("password"), QStringLiteral("pw")},
                        {QStringLiteral("token"), QStringLiteral("t\u00f6k\u20ac n")},
                        {QStringLiteral("secret"), QStringLiteral("s&=+")}});
    {
        // These forms live only inside the block, so they are destroyed before create() builds the
        // next start on the same folder.
        const tessel::Forms first = makeForms();
        ASSERT_TRUE(window->login(QStringLiteral("anna"), QStringLiteral("pw"), window->MachineId));
    }
    // The new start reads the stored pair, and the service accepts it: signed-in controls and one
    // popup.
    create();
    EXPECT_EQ(controls(), (Controls{false, true, false, false})) << "the next start is signed in";
    EXPECT_EQ(window->Msg2->messages().size(), 1);
}

TEST_F(AccountTest, LogoutAsksThenClearsTheSignInAndOnlyTheMenuItemsFollow)
{
    const QByteArray stored = "token=" + tessel::stringToHex("demo-token").toLatin1() + "\r\nsecret="
                              + tessel::stringToHex("demo-secret").toLatin1() + "\r\n";
    // Runs the No answer first, then Yes, each time on a freshly stored signed-in file and new
    // forms.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        storeSettings(stored);
        const tessel::Forms run = makeForms();
        // A stored pair accepted by the service gives the signed-in state before the logout.
        ASSERT_EQ(controls(), (Controls{false, true, false, false}));
        service.clearRequests();
        boxes.shown.clear();
        // Queues the answer the next confirmation box returns.
        boxes.answerConfirm(yes);

        window->Logout1->trigger();

        // Exactly one box: the confirmation text, shown with the question icon.
        EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("confirm: Are you sure you want to logout?")});
        EXPECT_EQ(boxes.lastConfirmIcon, tessel::ModalBoxes::Icon::Question);
        // On Yes only Login1 becomes enabled; btnLogin and btnRegister keep the disabled state
        // they had while signed in.
        EXPECT_EQ(controls(), (yes ? Controls{true, false, false, false} : Controls{false, true, false, false}));
        // Yes writes the token and secret as empty values; No leaves the stored lines untouched.
        EXPECT_EQ(readBytes(dataFolder() + QStringLiteral("brdtesselSettings.conf")).contains("token=\r\nsecret=\r\n"), yes);
        EXPECT_EQ(readBytes(dataFolder() + QStringLiteral("brdtesselSettings.conf")).contains(stored), !yes);
        // Logging out sends nothing to the service.
        EXPECT_TRUE(service.requests().isEmpty());
    }
}

TEST_F(AccountTest, LoginMenuItemSignsInThroughTheLoginWindow)
{
    // Starts without a stored sign-in, so the window is signed out.
    create();
    ASSERT_EQ(controls(), (Controls{true, false, true, true}));
    tessel::test::ScriptedBoxes& shown = boxes;

    // A wrong password first, then the account's own.
    QTimer::singleShot(0, window, [&] {
        ASSERT_TRUE(waitFor([&] { return forms.frmLogin->isVisible(); }, 5000));
        EXPECT_EQ(QApplication::activeModalWidget(), forms.frmLogin.get());
        forms.frmLogin->edUserName->setText(QStringLiteral("demo"));
        forms.frmLogin->edPassword->setText(QStringLiteral("wrong"));
        // The service refuses the wrong password; a message box is recorded and the login window
        // stays open.
        QTest::mouseClick(forms.frmLogin->btnLogin, Qt::LeftButton);
        EXPECT_TRUE(forms.frmLogin->isVisible());
        forms.frmLogin->edPassword->setText(QStringLiteral("demo-password"));
        // The right password signs in and closes the login window, which lets trigger() return.
        QTest::mouseClick(forms.frmLogin->btnLogin, Qt::LeftButton);
    });
    window->Login1->trigger();

    EXPECT_FALSE(forms.frmLogin->isVisible());
    EXPECT_EQ(shown.shown, QStringList{QStringLiteral("message: Incorrect username or password")});
    // Only the menu items change; btnLogin and btnRegister stay enabled.
    EXPECT_EQ(controls(), (Controls{false, true, true, true}));
    // The stored values are the service's token and secret, kept as hexadecimal text in the store.
    EXPECT_EQ(tessel::hexToString(appValue(QStringLiteral("token"))), QByteArray("demo-token"));
    EXPECT_EQ(tessel::hexToString(appValue(QStringLiteral("secret"))), QByteArray("demo-secret"));

    // Cancel changes nothing.
    window->Login1->setEnabled(true);
    // The menu is put back to signed out by hand, so the cancel case starts where a first sign-in
    // would.
    window->Logout1->setEnabled(false);
    // Cancel closes the login window without a request to sign in, and the controls stay as set.
    QTimer::singleShot(0, window, [&] {
        ASSERT_TRUE(waitFor([&] { return forms.frmLogin->isVisible(); }, 5000));
        QTest::mouseClick(forms.frmLogin->btnCancel, Qt::LeftButton);
    });
    window->Login1->trigger();
    EXPECT_EQ(controls(), (Controls{true, false, true, true}));
}

// Both buttons must open their window as the active modal widget and leave the empty-list page
// showing after it closes.
TEST_F(AccountTest, EmptyListButtonsOpenTheirWindowsModally)
{
    create();
    const struct {
        QPushButton* button;
        QDialog* dialog;
    } cases[] = {{window->btnLogin, forms.frmLogin.get()}, {window->btnRegister, forms.frmRegister.get()}};
    for (const auto& c : cases) {
        bool opened = false;
        // The click blocks while the window is modal, so the check and close are queued to run
        // inside its loop.
        QTimer::singleShot(0, window, [&] {
            opened = waitFor([&] { return c.dialog->isVisible(); }, 5000);
            EXPECT_EQ(QApplication::activeModalWidget(), c.dialog);
            c.dialog->close();
        });
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_TRUE(opened) << c.dialog->objectName().toStdString();
        EXPECT_FALSE(c.dialog->isVisible());
        // Closing the window leaves the page control on the empty-list tab.
        EXPECT_EQ(window->PageControl->currentWidget(), window->TabEmptyList);
    }
    EXPECT_EQ(controls(), (Controls{true, false, true, true}));
}

// The whole program in a process of its own, pointed at the fake service.
class ProgramStart : public ::testing::Test {
protected:
    // Holds the probe's root, the engine script folder, the runtime folder and the mount folder.
    QTemporaryDir dir;
    // It also serves the fake engine as the engine download.
    FakeAccountService service{QStringLiteral(TESSEL_FAKE_ENGINE)};
    // The program probe process; TearDown ends it if a test leaves it running.
    QProcess program;

    // The data folder under the root passed to the probe as PROBE_ROOT.
    QString dataFolder() const { return dir.path() + QStringLiteral("/root/roaming/brindle/Tessel/"); }
    // The fake engine reads its scripts from here and writes its arguments here.
    QString engineDir() const { return dir.path() + QStringLiteral("/engine"); }

    // A data folder without the engine and with one bucket that connects at
    // the first list load.
    void SetUp() override
    {
        // Creates each folder the probe needs, including the data folder, which holds no engine,
        // so the program has to download one.
        ASSERT_TRUE(service.started()) << service.startError().toStdString();
        for (const QString& folder : {dataFolder(), engineDir(), dir.path() + QStringLiteral("/run"),
                                      dir.path() + QStringLiteral("/mnt")})
            QDir().mkpath(folder);
        // The folder becomes XDG_RUNTIME_DIR, which Qt expects to be accessible only by its owner.
        QFile::setPermissions(dir.path() + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // One bucket, "photos", set to activate on its own and to mount under the test's mnt
        // folder.
        writeBytes(dataFolder() + QStringLiteral("brdtessel.conf"), "[photos]\r\ntype=s3\r\n");
        writeBytes(dataFolder() + QStringLiteral("photos.conf"),
                   "[Settings]\r\nautoActivate=true\r\nbucketid=media01\r\nmountpoint=" + dir.path().toUtf8()
                       + "/mnt\r\n");
    }

    // terminate() is tried first so the program ends its engine the way it does on a normal end;
    // kill() is used only if it has not ended within 20 s.
    void TearDown() override
    {
        // Ended as a logout ends it, so that its engine is stopped too.
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(20000)) {
                program.kill();
                program.waitForFinished(10000);
            }
        }
    }

    // Writes the settings with both migration flags, then starts the probe with the service's
    // environment, offscreen rendering and the test's own folders.
    void start(const QByteArray& settings)
    {
        writeBytes(dataFolder() + QStringLiteral("brdtesselSettings.conf"),
                   "[Settings]\r\nconfigMigrated=true\r\nconfigMigrated2=true\r\n" + settings);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : service.programEnvironment())
            env.insert(QString::fromLatin1(name), QString::fromUtf8(value));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("PROBE_ROOT"), dir.path() + QStringLiteral("/root"));
        env.insert(QStringLiteral("FAKE_ENGINE_DIR"), engineDir());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path() + QStringLiteral("/run"));
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(dir.path());
        // The probe path comes from the build; the test fails if it does not start within 10 s.
        program.start(QStringLiteral(TESSEL_PROGRAM_PROBE), {});
        ASSERT_TRUE(program.waitForStarted(10000));
    }

    // The requests, in arrival order, made by the probe process.
    QStringList requestLines() const
    {
        QStringList lines;
        for (const FakeAccountService::Request& request : service.requests())
            lines << request.line();
        return lines;
    }

    // The fake engine writes photos.args when it runs for the bucket, so the file's presence shows
    // that the bucket was connected.
    bool engineStarted() const { return QFile::exists(engineDir() + QStringLiteral("/photos.args")); }
};

// A JSON array of answers is used in turn: the first lookup gets an address and the second gets
// 503.
TEST_F(ProgramStart, NoConnectionAtTheFirstShowEndsTheProgramBeforeTheListLoad)
{
    // The statistics record's lookup gets an address; the show's does not.
    service.answer(QStringLiteral("auth/myip"),
                   QJsonArray{answer(200, {{QStringLiteral("IPv4"), QStringLiteral("198.51.100.4")}}),
                              answer(503)});
    start("token=" + tessel::stringToHex("demo-token").toLatin1() + "\r\nsecret="
          + tessel::stringToHex("demo-secret").toLatin1() + "\r\n");

    // The program ends by itself with exit code 1 and one message box, whose CRLFs the probe
    // prints as \r\n.
    ASSERT_TRUE(program.waitForFinished(30000)) << "the program did not end";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1) << "the end on an error says so";
    EXPECT_EQ(QString::fromUtf8(program.readAllStandardOutput()),
              QStringLiteral("message: Could not reach the internet!\\r\\nCheck that you have an internet "
                             "connection\\r\\nand that your antivirus is not blocking Tessel.\\r\\nTessel is "
                             "closing down now.\n"));
    // The order shows that the session check and the engine download both happen before the first
    // show's connectivity check.
    EXPECT_EQ(requestLines(), (QStringList{QStringLiteral("GET /v1/auth/myip"), QStringLiteral("POST /v1/stat/data"),
                                           QStringLiteral("GET /v2/auth/checkauth"),
                                           QStringLiteral("GET /download/brindle/rc.exe"),
                                           QStringLiteral("GET /v1/auth/myip")}));
    // The program ends before the list load, so the bucket's engine never runs.
    EXPECT_FALSE(engineStarted()) << "no list load, so no automatic connect";
}

TEST_F(ProgramStart, AReachableServiceLetsTheFirstShowDownloadTheEngineAndLoadTheList)
{
    // Without a stored sign-in there is no session check in the expected requests.
    start(QByteArray());

    // The list load connects the bucket on its own, which starts the downloaded fake engine.
    EXPECT_TRUE(waitFor([&] { return engineStarted(); }, 20000)) << "the bucket was not connected";
    EXPECT_EQ(program.state(), QProcess::Running);
    EXPECT_EQ(requestLines(), (QStringList{QStringLiteral("GET /v1/auth/myip"), QStringLiteral("POST /v1/stat/data"),
                                           QStringLiteral("GET /download/brindle/rc.exe"),
                                           QStringLiteral("GET /v1/auth/myip")}));
    // A run with no message shows no box, so nothing reaches standard output.
    EXPECT_EQ(program.readAllStandardOutput(), QByteArray()) << "no box was shown";
}

// A start-up call that a silent or dripping service holds up, and the request
// to end that comes meanwhile.
struct HeldCall {
    // The instance name shown by gtest.
    const char* name;
    // The service resource whose answer is scripted.
    const char* resource;
    // One answer, or an array of answers given in turn.
    QJsonValue answers;
    // The call is held once this many requests have come to this path.
    const char* path;
    // How many requests to path come before the held one; 2 for the connectivity check, whose
    // first lookup is answered.
    int count;
    // Whether a token and secret are stored, which is needed for the session check to be made at
    // all.
    bool storedSignIn;
    // The signal sent while the call is held.
    int signalNumber;
};

// Lets gtest print a parameter by its name rather than by its bytes.
void PrintTo(const HeldCall& call, std::ostream* os)
{
    *os << call.name;
}

// A reply delayed by 600000, ten minutes if in milliseconds, so the call is still waiting when the
// signal comes.
const QJsonObject kSilent{{QStringLiteral("delayMs"), 600000}};

// A reply whose body the fake service sends in slow portions, 1000 apart; head is passed on as
// dripHead.
QJsonObject dripping(int status, const QByteArray& body, bool head)
{
    return {{QStringLiteral("status"), status}, {QStringLiteral("body"), QString::fromLatin1(body)},
            {QStringLiteral("dripMs"), 1000}, {QStringLiteral("dripHead"), head}};
}

// Each start-up call is held in turn, with SIGTERM, SIGINT or SIGHUP as the request to end.
const HeldCall kHeldCalls[] = {
    {"StatisticsLookup", "auth/myip", kSilent, "/v1/auth/myip", 1, false, SIGTERM},
    {"Statistics", "stat/data", dripping(201, QByteArray(200, ' '), false), "/v1/stat/data", 1, false, SIGINT},
    {"SessionCheck", "auth/checkauth", dripping(200, "{}", true), "/v2/auth/checkauth", 1, true, SIGHUP},
    {"EngineDownload", "download/brindle/rc.exe", dripping(200, QByteArray(200, 'x'), false),
     "/download/brindle/rc.exe", 1, false, SIGTERM},
    {"ConnectivityCheck", "auth/myip",
     QJsonArray{answer(200, {{QStringLiteral("IPv4"), QStringLiteral("198.51.100.4")}}), kSilent}, "/v1/auth/myip", 2,
     false, SIGTERM},
};

// The ProgramStart fixture with a HeldCall as its parameter.
class StartUpCallHeld : public ProgramStart, public ::testing::WithParamInterface<HeldCall> {};

// The calls to the service hold up the main thread, which serves the requests
// to end; such a request ends them at once, and the program ends its run as
// Exit does, without a box and without a half-written file.
TEST_P(StartUpCallHeld, ARequestToEndEndsTheProgramAtOnce)
{
    // Scripts the held answer and starts the program with or without a stored sign-in.
    const HeldCall& call = GetParam();
    service.answer(QString::fromLatin1(call.resource), call.answers);
    const QByteArray settings = call.storedSignIn ? "token=" + tessel::stringToHex("demo-token").toLatin1()
                                                        + "\r\nsecret=" + tessel::stringToHex("demo-secret").toLatin1()
                                                        + "\r\n"
                                                  : QByteArray();
    start(settings);
    // Counts the requests so far whose path matches the held call exactly.
    const auto requestsToPath = [&] {
        qsizetype count = 0;
        for (const FakeAccountService::Request& request : service.requests())
            count += request.path == QLatin1String(call.path) ? 1 : 0;
        return count;
    };
    // Waits up to 20 s for the call to be made before the process is signalled.
    ASSERT_TRUE(waitFor([&] { return requestsToPath() >= call.count; }, 20000)) << "the call was not made";
    // Well inside the call.
    QThread::msleep(500);
    // A program that has already ended would make the timing check meaningless.
    ASSERT_EQ(program.state(), QProcess::Running);

    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(program.processId()), call.signalNumber);
    // Up to 30 s is allowed for the end; the elapsed time is checked separately below.
    ASSERT_TRUE(program.waitForFinished(30000)) << "the program did not end";
    // The bound is 2 s; the rest is room for a busy machine.
    EXPECT_LT(clock.elapsed(), 5000);
    // The time is printed so that runs can be compared.
    std::printf("ended %lld ms after the signal\n", static_cast<long long>(clock.elapsed()));
    // A normal end with code 0, unlike the code 1 that an error ends with.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // No box is printed on the way out.
    EXPECT_EQ(program.readAllStandardOutput(), QByteArray()) << "no box";
    // The end comes before the list load, so the bucket is never connected.
    EXPECT_FALSE(engineStarted());
    const QString engine = dataFolder() + QStringLiteral("rcbrd.exe");
    // The download may finish before the signal; an engine file, if one is there, must equal the
    // fake engine byte for byte.
    if (QFile::exists(engine)) {
        EXPECT_EQ(readBytes(engine), readBytes(QStringLiteral(TESSEL_FAKE_ENGINE))) << "a whole engine or none";
    }
    // The settings file is exactly as start() wrote it.
    EXPECT_EQ(readBytes(dataFolder() + QStringLiteral("brdtesselSettings.conf")),
              "[Settings]\r\nconfigMigrated=true\r\nconfigMigrated2=true\r\n" + settings);
    // Hidden files are listed too, so a temporary file left behind would show; the engine file is
    // dropped because it may or may not exist.
    QStringList left = QDir(dataFolder()).entryList(QDir::Files | QDir::Hidden);
    left.removeOne(QStringLiteral("rcbrd.exe"));
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("brdtessel.conf"), QStringLiteral("brdtesselSettings.conf"),
                                 QStringLiteral("photos.conf")}));
}

// Each instance is named after its HeldCall, for example
// Calls/StartUpCallHeld.ARequestToEndEndsTheProgramAtOnce/Statistics.
INSTANTIATE_TEST_SUITE_P(Calls, StartUpCallHeld, ::testing::ValuesIn(kHeldCalls),
                         [](const auto& info) { return std::string(info.param.name); });

// A sign-in killed at any moment leaves the stored pair whole: the old token
// and secret, or the new ones, never the token of one session beside the
// secret of another.
TEST(SignInKilled, LeavesTheOldPairOrTheNewOne)
{
    // A service of its own, since this test has no fixture.
    FakeAccountService service;
    ASSERT_TRUE(service.started()) << service.startError().toStdString();
    // Every sign-in gets the other of two pairs, so that each one changes both values.
    const auto pair = [](const char* token, const char* secret) {
        // A sign-in reply carrying the given token and secret as text.
        return signInReply({{QStringLiteral("token"), QString::fromLatin1(token)},
                            {QStringLiteral("secret"), QString::fromLatin1(secret)}});
    };
    // The cycle answers the sign-ins with the two pairs in turn, so each sign-in changes both
    // stored values.
    service.answer(QStringLiteral("auth/login"),
                   QJsonObject{{QStringLiteral("cycle"), QJsonArray{pair("token-a", "secret-a"),
                                                                     pair("token-b", "secret-b")}}});
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/root/roaming/brindle/Tessel/");
    QDir().mkpath(folder);
    // The stored pair starts as the old token and secret, written as hexadecimal text.
    const QString settings = folder + QStringLiteral("brdtesselSettings.conf");
    writeBytes(settings, "[Settings]\r\nconfigMigrated=true\r\ntoken=" + tessel::stringToHex("old-token").toLatin1()
                             + "\r\nsecret=" + tessel::stringToHex("old-secret").toLatin1() + "\r\n");
    // Each whole pair as "token secret"; any other combination means the pair was torn.
    const QSet<QString> wholePairs{QStringLiteral("old-token old-secret"), QStringLiteral("token-a secret-a"),
                                   QStringLiteral("token-b secret-b")};

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : service.programEnvironment())
        env.insert(QString::fromLatin1(name), QString::fromUtf8(value));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PROBE_ROOT"), dir.path() + QStringLiteral("/root"));
    env.insert(QStringLiteral("PROBE_USER"), QStringLiteral("demo"));
    // The login probe fills its user name and password from these variables.
    env.insert(QStringLiteral("PROBE_PASSWORD"), QStringLiteral("demo-password"));

    // Each of the 36 rounds starts a probe, kills it after a random delay, and reads what it left
    // in the file.
    constexpr int kKills = 36;
    QSet<QString> seen;
    for (int kill = 0; kill < kKills; ++kill) {
        QProcess probe;
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(TESSEL_LOGIN_PROBE), {});
        ASSERT_TRUE(probe.waitForStarted(10000));
        QByteArray output;
        // Reads output until "ready" appears or 20 s pass with nothing more to read.
        while (!output.contains("ready\n") && probe.waitForReadyRead(20000))
            output += probe.readAllStandardOutput();
        ASSERT_TRUE(output.contains("ready\n")) << output.constData();
        // bounded's upper limit is exclusive, so the delay is 1 to 199 ms after "ready".
        const int delayMs = QRandomGenerator::global()->bounded(1, 200);
        QThread::msleep(delayMs);
        // kill() ends the probe at once, with no chance to finish a write in progress.
        probe.kill();
        ASSERT_TRUE(probe.waitForFinished(10000));
        output += probe.readAllStandardOutput();
        // Every sign-in succeeds, so the probe prints nothing after "ready".
        EXPECT_EQ(output, QByteArray("ready\n")) << "no box: every sign-in succeeds";

        const tessel::IniFile file(settings);
        // Joins the decoded token and secret with a space, in the same form as wholePairs.
        const QString stored =
            QString::fromLatin1(tessel::hexToString(file.ReadString(QStringLiteral("Settings"), QStringLiteral("token"), {})))
            + u' '
            + QString::fromLatin1(tessel::hexToString(file.ReadString(QStringLiteral("Settings"), QStringLiteral("secret"), {})));
        ASSERT_TRUE(wholePairs.contains(stored))
            << "killed " << delayMs << " ms into the sign-ins: " << stored.toStdString();
        // configMigrated must survive every rewrite of the file.
        EXPECT_EQ(file.ReadString(QStringLiteral("Settings"), QStringLiteral("configMigrated"), {}), u"true");
        seen << stored;
    }
    // More than 144 requests over the 36 rounds, on average more than four per probe run.
    EXPECT_GT(service.requests().size(), kKills * 4) << "the probes signed in";
    // At least one round must end with a new pair, or no sign-in was stored before a kill.
    EXPECT_TRUE(seen.contains(QStringLiteral("token-a secret-a")) || seen.contains(QStringLiteral("token-b secret-b")));
}

} // namespace
