/*
 * Drives the login and registration windows through their real widgets and checks what they show,
 * what they send and what they return. Each window gets a FakeHost that records the login calls it
 * receives and supplies a fixed machine id, and a ScriptedBoxes that records the message boxes it
 * shows. The registration window also talks to a FakeAccountService, whose recorded requests tell
 * whether any input reached the network. runModal opens a window with exec() and runs the test's
 * actions inside its event loop, then ends it with -1 if it is still open, so a result of -1 means
 * the window stayed.
 */
#include "AccountClient.h"
#include "AccountHost.h"
#include "FakeAccountService.h"
#include "QtPrinters.h"
#include "ScriptedBoxes.h"
#include "TfrmLogin.h"
#include "TfrmRegister.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using tessel::test::FakeAccountService;
using tessel::test::PointedAtService;
using tessel::test::ScriptedBoxes;

namespace {

// The main window as the account windows see it.
class FakeHost : public tessel::AccountHost {
public:
    // Every login call returns this value, so a test chooses whether the main window accepts the
    // credentials.
    bool accept = false;
    // One entry per login call, with each value wrapped in brackets so that leading or trailing
    // spaces and empty strings stay visible, e.g. "[ anna ][se cret][machine-7]".
    QStringList calls;

    bool login(const QString& username, const QString& password, const QString& fingerprint) override
    {
        calls << QStringLiteral("[%1][%2][%3]").arg(username, password, fingerprint);
        return accept;
    }
    // A fixed id lets the tests see it passed on unchanged as the fingerprint of logins and
    // registrations.
    QString machineId() const override { return QStringLiteral("machine-7"); }
};

// The widgets that Tab visits, in order, starting at the first one.
QStringList tabOrder(QWidget* window, QWidget* first)
{
    QStringList names;
    QWidget* widget = first;
    // A do-while, so the first widget is looked at before the loop test runs; the focus chain is a
    // ring that also passes through the window itself, so the walk stops on coming back to either
    // one. Widgets without Qt::TabFocus, such as the labels, sit in the chain but are left out of
    // the list.
    do {
        if (widget->focusPolicy() & Qt::TabFocus)
            names << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != first && widget != window);
    return names;
}

// Runs the dialog modally; `whileOpen` acts once it is shown. Returns its result.
int runModal(QDialog& dialog, const std::function<void()>& whileOpen)
{
    // The zero-delay timer is posted before exec() starts, so its slot runs inside the dialog's
    // own modal event loop, and the actions start only once the dialog is visible, after a wait of
    // at most 5000 ms.
    QTimer::singleShot(0, &dialog, [&] {
        if (!QTest::qWaitFor([&] { return dialog.isVisible(); }, 5000))
            ADD_FAILURE() << "the window did not show";
        whileOpen();
        // A window that is still open after the test's actions ends here.
        if (dialog.isVisible())
            dialog.done(-1);
    });
    // Returns when the window ends, whether by its own accept or reject or by done(-1) above.
    return dialog.exec();
}

QString labelOf(QWidget* window, const QString& editName)
{
    auto* label = window->findChild<QLabel*>(editName + QStringLiteral("Label"));
    return label ? label->text() : QStringLiteral("<none>");
}

class LoginWindowTest : public ::testing::Test {
protected:
    // Declared before window, which is built from references to host and boxes, so both are
    // constructed before it and destroyed after it.
    FakeHost host;
    ScriptedBoxes boxes;
    TfrmLogin window{host, boxes};
};

TEST_F(LoginWindowTest, HasItsComponentsInTheirTabOrder)
{
    EXPECT_EQ(window.objectName(), QStringLiteral("frmLogin"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("brindle account"));
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window.Image1->pixmap().size(), QSize(315, 117));
    EXPECT_TRUE(window.HTMLabel1->text().contains(QStringLiteral(">Login<")));
    EXPECT_EQ(labelOf(&window, QStringLiteral("edUserName")), QStringLiteral("Username"));
    EXPECT_EQ(labelOf(&window, QStringLiteral("edPassword")), QStringLiteral("Password"));
    EXPECT_EQ(window.edUserName->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(window.edPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(window.edUserName->text().isEmpty());
    EXPECT_EQ(window.btnCancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(window.btnLogin->text(), QStringLiteral("Login"));
    EXPECT_TRUE(window.btnLogin->isDefault());
    EXPECT_FALSE(window.btnCancel->isDefault());
    // From edUserName, Tab must visit both edits and then Cancel before Login, with no other
    // focusable widget in between.
    EXPECT_EQ(tabOrder(&window, window.edUserName),
              (QStringList{QStringLiteral("edUserName"), QStringLiteral("edPassword"),
                           QStringLiteral("btnCancel"), QStringLiteral("btnLogin")}));
}

TEST_F(LoginWindowTest, ARefusedLoginSaysSoAndKeepsTheWindowAndItsFields)
{
    host.accept = false;
    // host.accept is false, so the click gets a refused login; runModal then finds the window
    // still open and ends it with -1.
    const int result = runModal(window, [&] {
        QTest::keyClicks(window.edUserName, QStringLiteral(" anna "));
        QTest::keyClicks(window.edPassword, QStringLiteral("se cret"));
        QTest::mouseClick(window.btnLogin, Qt::LeftButton);
        EXPECT_TRUE(window.isVisible());
    });
    EXPECT_EQ(result, -1) << "the window stayed open";
    // The username and password reach the host exactly as typed, spaces included, and the
    // fingerprint is the host's own machine id.
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("[ anna ][se cret][machine-7]")});
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("message: Incorrect username or password")});
    EXPECT_EQ(window.edUserName->text(), QStringLiteral(" anna "));
    EXPECT_EQ(window.edPassword->text(), QStringLiteral("se cret"));
}

TEST_F(LoginWindowTest, EmptyFieldsAreSentAsTheyAre)
{
    // Nothing is typed, so the call shows empty brackets; host.accept is false by default, and the
    // window ends through runModal's -1.
    runModal(window, [&] { QTest::mouseClick(window.btnLogin, Qt::LeftButton); });
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("[][][machine-7]")});
}

TEST_F(LoginWindowTest, AnAcceptedLoginClosesWithOkAndTheFieldsStayForTheNextShow)
{
    host.accept = true;
    // With host.accept true, Return in the password field triggers btnLogin as the default button,
    // and the dialog accepts without showing any box.
    const int result = runModal(window, [&] {
        QTest::keyClicks(window.edUserName, QStringLiteral("anna"));
        QTest::keyClicks(window.edPassword, QStringLiteral("pw"));
        // Enter presses the default button.
        QTest::keyClick(window.edPassword, Qt::Key_Return);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(boxes.shown.isEmpty());

    // A second exec() of the same window object shows the text kept from the first run; nothing
    // closes it, so this run ends with -1.
    runModal(window, [&] {
        EXPECT_EQ(window.edUserName->text(), QStringLiteral("anna"));
        EXPECT_EQ(window.edPassword->text(), QStringLiteral("pw"));
    });
}

TEST_F(LoginWindowTest, EscapeDoesNotCloseButCancelAndTheCloseBoxDo)
{
    EXPECT_EQ(runModal(window,
                       [&] {
                           // Escape goes both to the focused edit and to the dialog itself;
                           // neither ends the modal loop, so the later Cancel click is what yields
                           // Rejected.
                           QTest::keyClick(window.edUserName, Qt::Key_Escape);
                           QTest::keyClick(&window, Qt::Key_Escape);
                           EXPECT_TRUE(window.isVisible());
                           QTest::mouseClick(window.btnCancel, Qt::LeftButton);
                       }),
              QDialog::Rejected);
    // The close box also rejects, and neither way of closing calls the host.
    EXPECT_EQ(runModal(window, [&] { window.close(); }), QDialog::Rejected);
    EXPECT_TRUE(host.calls.isEmpty());
}

class RegisterWindowTest : public ::testing::Test {
protected:
    // Built in this order: the fake service, then pointed from it, and owner before window, which
    // takes owner as its parent widget and takes host and boxes by reference.
    FakeAccountService service;
    PointedAtService pointed{service};
    FakeHost host;
    ScriptedBoxes boxes;
    QWidget owner;
    TfrmRegister window{host, boxes, &owner};

    // Every test needs the fake service running; if it fails to start, its error text is printed
    // and the test stops here.
    void SetUp() override { ASSERT_TRUE(service.started()) << service.startError().toStdString(); }

    // Types both fields afresh and clicks Register in an open window.
    void registerWith(const QString& email, const QString& password)
    {
        // setText replaces any earlier contents, so each call starts from exactly the given email
        // and password.
        window.edEmail->setText(email);
        window.edPassword->setText(password);
        QTest::mouseClick(window.btnRegister, Qt::LeftButton);
    }
};

TEST_F(RegisterWindowTest, HasItsComponentsInTheirTabOrder)
{
    EXPECT_EQ(window.objectName(), QStringLiteral("frmRegister"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Register account"));
    EXPECT_EQ(window.parentWidget(), &owner) << "it opens over the main window";
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_TRUE(window.HTMLabel1->text().contains(QStringLiteral(">Register new brindle account<")));
    EXPECT_EQ(labelOf(&window, QStringLiteral("edEmail")), QStringLiteral("Email"));
    EXPECT_EQ(labelOf(&window, QStringLiteral("edPassword")), QStringLiteral("Password"));
    EXPECT_EQ(window.edEmail->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(window.edPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window.btnCancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(window.btnRegister->text(), QStringLiteral("Register"));
    EXPECT_TRUE(window.btnRegister->isDefault());
    EXPECT_EQ(tabOrder(&window, window.edEmail),
              (QStringList{QStringLiteral("edEmail"), QStringLiteral("edPassword"),
                           QStringLiteral("btnCancel"), QStringLiteral("btnRegister")}));
}

TEST_F(RegisterWindowTest, OpensAtItsLayoutSizeWithEveryControlWholeAndApart)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Shown without any resizing, the window takes the size its layout gives it, with the logo's
    // pixmap at 140 by 52.
    EXPECT_EQ(window.size(), QSize(330, 277));
    EXPECT_EQ(window.Image1->pixmap().size(), QSize(140, 52)) << "the logo shrinks with the layout";

    const QList<QWidget*> controls{window.Image1,
                                   window.HTMLabel1,
                                   window.findChild<QLabel*>(QStringLiteral("edEmailLabel")),
                                   window.edEmail,
                                   window.findChild<QLabel*>(QStringLiteral("edPasswordLabel")),
                                   window.edPassword,
                                   window.btnCancel,
                                   window.btnRegister};
    // Each control must lie inside the window, be at least as tall as its minimum size hint, and
    // overlap none of the controls listed before it; keeping j below i checks each pair once.
    for (qsizetype i = 0; i < controls.size(); ++i) {
        QWidget* control = controls[i];
        // The two labels come from findChild and may be null; the assert stops the loop before
        // their geometry is read.
        ASSERT_NE(control, nullptr) << i;
        const QString name = control->objectName();
        EXPECT_TRUE(window.rect().contains(control->geometry())) << name.toStdString() << " is cut";
        EXPECT_GE(control->height(), control->minimumSizeHint().height()) << name.toStdString() << " is squeezed";
        for (qsizetype j = 0; j < i; ++j)
            EXPECT_FALSE(control->geometry().intersects(controls[j]->geometry()))
                << name.toStdString() << " overlaps " << controls[j]->objectName().toStdString();
    }
}

TEST(EmailPattern, MatchesWholeAddressesOnly)
{
    // Each case pairs a whole string with whether isEmailAddress must accept it. Surrounding
    // spaces or a newline, a last part that is shorter than two letters or holds a digit, an
    // underscore in the domain, a doubled @ and a non-ASCII letter are all refused, while the
    // doubled dot in "a@b..co" is accepted.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"anna@example.com", true},
        {"Anna.Berg@Example.ORG", true},
        {"a_b%c+d-e@sub-1.example.museum", true},
        {"a@b.co", true},
        {"a@b..co", true},
        {"", false},
        {" ", false},
        {" anna@example.com", false},
        {"anna@example.com ", false},
        {"anna@example.com\n", false},
        {"anna@example.c", false},
        {"anna@example.c0m", false},
        {"anna@example.co1", false},
        {"anna@example", false},
        {"@example.com", false},
        {"anna@.com", false},
        {"an na@example.com", false},
        {"anna@exa_mple.com", false},
        {"anna@@example.com", false},
        {"ann\u00e4@example.com", false},
    };
    // isEmailAddress is static, so these cases need no window or fixture.
    for (const auto& c : cases)
        EXPECT_EQ(TfrmRegister::isEmailAddress(QString::fromUtf8(c.text)), c.valid) << '"' << c.text << '"';
}

TEST_F(RegisterWindowTest, InputIsCheckedInOrderBeforeAnyRequest)
{
    // The cases fix the order of the checks: an empty email is reported first, then an empty
    // password, and only then the form of the email. " " counts as a non-empty email, so with no
    // password it gets the password message.
    const struct {
        const char* email;
        const char* password;
        const char* message;
    } cases[] = {
        {"", "", "Please enter your email address."},
        {"", "pw", "Please enter your email address."},
        {"anna@example.com", "", "Please enter your password."},
        {" ", "", "Please enter your password."},
        {" ", "pw", "Please enter a valid email address."},
        {" anna@example.com", "pw", "Please enter a valid email address."},
        {"anna@example.com ", "pw", "Please enter a valid email address."},
        {"anna@example.c", "pw", "Please enter a valid email address."},
        {"anna@example.c0", "pw", "Please enter a valid email address."},
    };
    // All cases run in one open window; each must show exactly one message box and leave the
    // window open.
    runModal(window, [&] {
        for (const auto& c : cases) {
            boxes.shown.clear();
            registerWith(QString::fromUtf8(c.email), QString::fromUtf8(c.password));
            EXPECT_EQ(boxes.shown, QStringList{QStringLiteral("message: ") + QString::fromUtf8(c.message)})
                << '"' << c.email << "\" \"" << c.password << '"';
            EXPECT_TRUE(window.isVisible());
        }
    });
    // None of the refused inputs may reach the fake service.
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(RegisterWindowTest, ARegisteredAccountIsAnnouncedAndTheWindowCloses)
{
    // The email keeps its mixed case, and the one-space password is sent as it is, since only
    // emptiness is checked.
    const int result = runModal(window, [&] { registerWith(QStringLiteral("New.User@Example.COM"), QStringLiteral(" ")); });

    // A successful registration shows the announcement and then ends the window with Rejected, not
    // Accepted.
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(boxes.shown, QStringList{QStringLiteral(
                               "message: A validation link has been sent to your email address. Please "
                               "click on the link to validate your account.")});
    const QList<FakeAccountService::Request> requests = service.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].line(), QStringLiteral("POST /v2/register/account"));
    // The body's fields in order: first_name and last_name are fixed at "x", and the fingerprint
    // comes from the host's machine id.
    const QList<std::pair<QString, QString>> expected{
        {QStringLiteral("email"), QStringLiteral("New.User@Example.COM")},
        {QStringLiteral("first_name"), QStringLiteral("x")},
        {QStringLiteral("last_name"), QStringLiteral("x")},
        {QStringLiteral("password"), QStringLiteral(" ")},
        {QStringLiteral("fingerprint"), QStringLiteral("machine-7")}};
    EXPECT_EQ(requests[0].fields(), expected);

    // Reopened, the window still holds the email and password of the registration.
    runModal(window, [&] {
        EXPECT_EQ(window.edEmail->text(), QStringLiteral("New.User@Example.COM"));
        EXPECT_EQ(window.edPassword->text(), QStringLiteral(" "));
    });
}

TEST_F(RegisterWindowTest, AFailureShowsItsTextAndTheWindowStaysForAnotherTry)
{
    // Two answers for register/account, used in turn: a 400 reply carrying a JSON message, then a
    // dropped connection.
    service.answer(QStringLiteral("register/account"),
                   QJsonArray{QJsonObject{{QStringLiteral("status"), 400},
                                          {QStringLiteral("json"), QJsonObject{{QStringLiteral("message"),
                                                                                QStringLiteral("Email already registered")}}}},
                              QJsonObject{{QStringLiteral("drop"), true}}});
    runModal(window, [&] {
        registerWith(QStringLiteral("demo@brindle.example"), QStringLiteral("pw"));
        EXPECT_TRUE(window.isVisible());
        // The second click repeats the same input and meets the dropped connection.
        QTest::mouseClick(window.btnRegister, Qt::LeftButton);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.edEmail->text(), QStringLiteral("demo@brindle.example"));
        EXPECT_EQ(window.edPassword->text(), QStringLiteral("pw"));
    });
    // The 400 reply shows the service's own message, and the dropped connection shows the client's
    // kRegistrationFailed text.
    EXPECT_EQ(boxes.shown, (QStringList{QStringLiteral("message: Email already registered"),
                                        QStringLiteral("message: ")
                                            + tessel::account::AccountClient::kRegistrationFailed}));
    // Both tries reached the service, so the input checks refused neither of them.
    EXPECT_EQ(service.requests().size(), 2);
}

TEST_F(RegisterWindowTest, EscapeDoesNotCloseButCancelDoesWithoutARequest)
{
    // Escape in the email field leaves the window open; Cancel rejects it with no request and no
    // message box.
    EXPECT_EQ(runModal(window,
                       [&] {
                           QTest::keyClick(window.edEmail, Qt::Key_Escape);
                           EXPECT_TRUE(window.isVisible());
                           QTest::mouseClick(window.btnCancel, Qt::LeftButton);
                       }),
              QDialog::Rejected);
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

} // namespace
