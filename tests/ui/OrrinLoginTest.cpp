// GoogleTest before cpprestsdk: the latter defines a macro U that breaks gtest templates.
#include <gtest/gtest.h>

#include "ui/OrrinLogin.h"

#include "api/RestApi.h"
#include "config/LocalConfig.h"

#include "UiTestSupport.h"
#include "tests/support/ScopedEnvironment.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <memory>
#include <vector>
#include <thread>

// Stands in for the controller's outcome signals, with its exact signatures.
class OutcomeSource : public QObject {
    Q_OBJECT

signals:
    // Declared with the same argument lists as the dialog's slots, which the string-based
    // SIGNAL/SLOT connections in the threading test need in order to succeed.
    void AuthenticationComplete(bool Authenticated, const std::string& message);
    void SignUpComplete(bool SignUp, const std::string& message);
};

namespace {

// Records what the dialog sends to the controller.
struct Sent {
    // Appends every emission of the two request signals, so tests can check both how many requests
    // were sent and their exact texts.
    explicit Sent(OrrinLogin& dialog)
    {
        QObject::connect(&dialog, &OrrinLogin::LoginPressed,
                         [this](const std::string& login, const std::string& pass, bool save) {
                             logins.push_back({login, pass, save});
                         });
        QObject::connect(
            &dialog, &OrrinLogin::SignUpPressed,
            [this](const std::string& f, const std::string& s, const std::string& e, const std::string& p) {
                signUps.push_back({f, s, e, p});
            });
    }
    struct Login {
        std::string login, pass;
        bool save;
    };
    std::vector<Login> logins;
    // Each entry holds first name, last name, e-mail and password, in the order SignUpPressed
    // passes them.
    std::vector<std::array<std::string, 4>> signUps;
};

// The seven input lines whose "error" property expectErrorMarks checks together.
const QStringList kAllLines = {
    "LoginWindow_LoginLine", "LoginWindow_PassLine", "LoginWindow_firstName",       "LoginWindow_secondName",
    "LoginWindow_email",     "LoginWindow_password", "LoginWindow_verifiePassword",
};

// A dialog over a real LocalConfig kept in a private directory (its protection key too).
class LoginDialogTest : public ::testing::Test {
protected:
    // Points the configuration home into the temporary directory, so the configuration used during
    // the test lives there.
    LoginDialogTest() { env.set("XDG_CONFIG_HOME", dir.filePath("config-home").toStdString()); }

    // Some sign-up tests switch quit-on-last-window-closed off. Turning it back on here keeps that
    // setting from leaking into later tests.
    ~LoginDialogTest() override { QApplication::setQuitOnLastWindowClosed(true); }

    std::string configPath() const { return dir.filePath("localconfig.ini").toStdString(); }

    // Writes the given accounts to localconfig.ini, as an earlier run would have.
    void rememberAccounts(const std::vector<std::pair<std::string, std::string>>& accounts)
    {
        // A separate LocalConfig on the same file plays the earlier run. It is destroyed when this
        // method returns, before dialog() opens the file.
        LocalConfig earlier(configPath());
        for (const auto& account : accounts)
            ASSERT_TRUE(earlier.RememberUser(account.first, account.second));
    }

    OrrinLogin& dialog()
    {
        // Created on first use, so a test can save accounts before the dialog is built. The
        // last-account and completer tests rely on this, since the dialog is expected to show
        // saved accounts as soon as it exists.
        if (!loginDialog) {
            config = std::make_unique<LocalConfig>(configPath());
            loginDialog = std::make_unique<OrrinLogin>(config.get());
        }
        return *loginDialog;
    }

    template <typename T> T* child(const QString& name)
    {
        // If the named child is missing, this records a failure that names it and returns nullptr.
        auto* widget = dialog().findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    QLineEdit* line(const QString& name) { return child<QLineEdit>(name); }
    QLabel* message() { return child<QLabel>("LoginWindow_messageLabel"); }
    QPushButton* button() { return child<QPushButton>("LoginWindow_LoginBtn"); }

    // Emits the label's linkActivated signal with the link text directly, as a click on the link
    // would. "createAccount" enters sign-up mode and "Login" goes back to login mode.
    void switchMode(const QString& link) { emit child<QLabel>("LoginWindow_createAccountLabel")->linkActivated(link); }

    void fillSignUp(const QString& password, const QString& confirmation)
    {
        line("LoginWindow_firstName")->setText("Ada");
        line("LoginWindow_secondName")->setText("Lovelace");
        line("LoginWindow_email")->setText("ada@example.org");
        line("LoginWindow_password")->setText(password);
        line("LoginWindow_verifiePassword")->setText(confirmation);
    }

    // Every line must carry the property and it must equal value. A line whose property was never
    // set therefore fails even when value is false.
    void expectErrorMarks(bool value)
    {
        for (const QString& name : kAllLines) {
            const QVariant error = line(name)->property("error");
            EXPECT_TRUE(error.isValid()) << name.toStdString();
            EXPECT_EQ(error.toBool(), value) << name.toStdString();
        }
    }

    // Members are destroyed in reverse order: dialog, then config, then env, then the directory.
    // So the dialog never outlives the config it was given, and the files go last.
    QTemporaryDir dir;
    ScopedEnvironment env;
    std::unique_ptr<LocalConfig> config;
    std::unique_ptr<OrrinLogin> loginDialog;
};

TEST_F(LoginDialogTest, StartsInLoginModeWithItsFixedTextsAndFlags)
{
    EXPECT_EQ(dialog().objectName(), "LoginWindow");
    EXPECT_EQ(dialog().windowTitle(), "Log In");
    const Qt::WindowFlags flags = dialog().windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));

    EXPECT_EQ(button()->text(), "Login");
    EXPECT_FALSE(dialog().isSignUpMode());
    EXPECT_EQ(child<QLabel>("LoginWindow_createAccountLabel")->text(), "<a href=\"createAccount\">Create Account</a>");
    EXPECT_FALSE(child<QLabel>("LoginWindow_createAccountLabel")->openExternalLinks());
    EXPECT_EQ(child<QLabel>("LoginWindow_SaveLabel")->text(), "Remember me");
    EXPECT_FALSE(child<QCheckBox>("LoginWindow_SaveCheckBox")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("LoginWindow_SaveCheckBox")->text().isEmpty());
    EXPECT_TRUE(child<QLabel>("LoginWindow_LogoLabel")->text().isEmpty());
    EXPECT_TRUE(message()->text().isEmpty());
    EXPECT_EQ(message()->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(child<QWidget>("LoginWindow_signUpWidget")->isHidden());

    EXPECT_EQ(line("LoginWindow_PassLine")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(line("LoginWindow_password")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(line("LoginWindow_verifiePassword")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(line("LoginWindow_LoginLine")->placeholderText(), "Email");
    EXPECT_EQ(line("LoginWindow_PassLine")->placeholderText(), "Password");
    EXPECT_EQ(line("LoginWindow_firstName")->placeholderText(), "First Name");
    EXPECT_EQ(line("LoginWindow_secondName")->placeholderText(), "Last Name");
    EXPECT_EQ(line("LoginWindow_email")->placeholderText(), "Email");
    EXPECT_EQ(line("LoginWindow_password")->placeholderText(), "Password");
    EXPECT_EQ(line("LoginWindow_verifiePassword")->placeholderText(), "Confirm Password");

    // Only the two log-in lines start with the styling property.
    EXPECT_FALSE(line("LoginWindow_LoginLine")->property("error").toBool());
    EXPECT_TRUE(line("LoginWindow_PassLine")->property("error").isValid());
    EXPECT_FALSE(line("LoginWindow_email")->property("error").isValid());
}

TEST_F(LoginDialogTest, WithoutSavedAccountsTheLinesAreEmptyAndNothingIsOffered)
{
    EXPECT_TRUE(line("LoginWindow_LoginLine")->text().isEmpty());
    EXPECT_TRUE(line("LoginWindow_PassLine")->text().isEmpty());
    QCompleter* completer = line("LoginWindow_LoginLine")->completer();
    ASSERT_NE(completer, nullptr);
    // With no saved accounts the completer still exists, but its model has no rows to offer.
    EXPECT_EQ(completer->model()->rowCount(), 0);
}

TEST_F(LoginDialogTest, OpensWithTheLastAccountAndTheCompleterFillsTheChosenPassword)
{
    rememberAccounts({{"alice@example.org", "alice-pass"}, {"bob@example.org", "bob-pass"}});
    dialog();
    // Which of the two saved accounts counts as the last one is read from the config, not assumed.
    const auto last = config->LastUser();
    ASSERT_FALSE(last.first.empty());
    EXPECT_EQ(line("LoginWindow_LoginLine")->text().toStdString(), last.first);
    EXPECT_EQ(line("LoginWindow_PassLine")->text().toStdString(), last.second);

    // Pick the other account through the completer's popup, as a user would.
    QLineEdit* login = line("LoginWindow_LoginLine");
    // Bob is picked unless he is already the account shown, so the completer's choice always
    // differs from the account the dialog opened with.
    const bool pickBob = last.first != "bob@example.org";
    ASSERT_TRUE(showActive(&dialog()));
    login->clear();
    login->setFocus();
    // A two-letter prefix matches one saved account. Down selects it in the popup and Return
    // accepts it, and accepting must also fill that account's saved password.
    QTest::keyClicks(login, pickBob ? "bo" : "al");
    QAbstractItemView* popup = login->completer()->popup();
    // Polls while processing events until the completer popup is visible.
    QTRY_VERIFY(popup->isVisible());
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_EQ(login->text(), pickBob ? "bob@example.org" : "alice@example.org");
    EXPECT_EQ(line("LoginWindow_PassLine")->text(), pickBob ? "bob-pass" : "alice-pass");
}

// One invalid form. signUp chooses the mode, and all seven lines are filled from these fields
// whichever mode is active.
struct InvalidInput {
    const char* name;
    bool signUp;
    QString login, pass;
    QString first, last, email, password, confirm;
};

class LoginValidationTest : public LoginDialogTest, public ::testing::WithParamInterface<InvalidInput> { };

// Whatever is wrong, the click must send nothing and mark all seven lines in error, not only the
// faulty ones.
TEST_P(LoginValidationTest, MarksAllSevenLinesAndSendsNothing)
{
    const InvalidInput& in = GetParam();
    Sent sent(dialog());
    if (in.signUp)
        switchMode("createAccount");
    line("LoginWindow_LoginLine")->setText(in.login);
    line("LoginWindow_PassLine")->setText(in.pass);
    line("LoginWindow_firstName")->setText(in.first);
    line("LoginWindow_secondName")->setText(in.last);
    line("LoginWindow_email")->setText(in.email);
    line("LoginWindow_password")->setText(in.password);
    line("LoginWindow_verifiePassword")->setText(in.confirm);
    // Saved before the click so the sign-in cases can check that the message did not change.
    const QString messageBefore = message()->text();

    clickCentre(button());

    EXPECT_TRUE(sent.logins.empty());
    EXPECT_TRUE(sent.signUps.empty());
    expectErrorMarks(true);
    // A sign-up says in words what is wrong; a sign-in's marks speak for themselves.
    if (!in.signUp)
        EXPECT_EQ(message()->text(), messageBefore);
    else if (std::string(in.name) == "PasswordsDiffer")
        EXPECT_EQ(message()->text(), "The two passwords differ: type the same password twice.");
    else if (std::string(in.name) == "WeakPassword")
        EXPECT_TRUE(message()->text().startsWith("This password is too easy to guess"))
            << message()->text().toStdString();
    else
        EXPECT_EQ(message()->text(), "Please fill in every field.");
    // No busy animation starts when nothing was sent.
    EXPECT_EQ(message()->movie(), nullptr);
}

// Each case's name becomes the test-name suffix, and the message checks above branch on it.
// Renaming a case therefore changes which message it expects.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginValidationTest,
    ::testing::Values(InvalidInput{"EmptyPassword", false, "ann", "", "", "", "", "", ""},
                      InvalidInput{"EmptyLogin", false, "", "secret", "", "", "", "", ""},
                      InvalidInput{"BothEmpty", false, "", "", "A", "B", "c@d", "p", "p"},
                      InvalidInput{"PasswordsDiffer", true, "", "", "A", "B", "c@d", "secret1", "secret2"},
                      InvalidInput{"WeakPassword", true, "", "", "A", "B", "c@d", "a", "a"},
                      InvalidInput{"EmptyFirstName", true, "", "", "", "B", "c@d", "p", "p"},
                      InvalidInput{"EmptyLastName", true, "", "", "A", "", "c@d", "p", "p"},
                      InvalidInput{"EmptyEmail", true, "", "", "A", "B", "", "p", "p"},
                      InvalidInput{"EmptyBothPasswords", true, "", "", "A", "B", "c@d", "", ""}),
    [](const ::testing::TestParamInfo<InvalidInput>& info) { return std::string(info.param.name); });

// The first click has a login but no password, so nothing is sent and every line is marked. After
// the password is filled and Remember me is ticked, the second click sends exactly one request.
TEST_F(LoginDialogTest, ValidLoginSendsTheInputAndWaits)
{
    Sent sent(dialog());
    ASSERT_TRUE(showActive(&dialog()));
    line("LoginWindow_LoginLine")->setText(QString::fromUtf8("zoë@example.org"));
    clickCentre(button());
    expectErrorMarks(true);

    line("LoginWindow_PassLine")->setText(QString::fromUtf8("pässwörd"));
    clickCentre(child<QCheckBox>("LoginWindow_SaveCheckBox"));
    clickCentre(button());
    ASSERT_EQ(sent.logins.size(), 1u);
    // Non-ASCII input must arrive as UTF-8 bytes, which the escaped strings spell out.
    EXPECT_EQ(sent.logins[0].login, "zo\xc3\xab@example.org");
    EXPECT_EQ(sent.logins[0].pass, "p\xc3\xa4ssw\xc3\xb6rd");
    EXPECT_TRUE(sent.logins[0].save);
    expectErrorMarks(false);
    // While waiting, the container of the login lines is disabled, but the button and the mode
    // link stay enabled and a busy movie is shown.
    EXPECT_FALSE(line("LoginWindow_LoginLine")->parentWidget()->isEnabled());
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_TRUE(child<QLabel>("LoginWindow_createAccountLabel")->isEnabled());
    ASSERT_NE(message()->movie(), nullptr);
    EXPECT_TRUE(dialog().SaveUser());
    EXPECT_EQ(dialog().UserName(), "zo\xc3\xab@example.org");
    EXPECT_EQ(dialog().Pass(), "p\xc3\xa4ssw\xc3\xb6rd");
}

// Return in the password line acts as the Login button. Escape then rejects the dialog and hides
// it.
TEST_F(LoginDialogTest, EnterInThePasswordLinePressesLoginAndEscapeRejects)
{
    Sent sent(dialog());
    ASSERT_TRUE(showActive(&dialog()));
    line("LoginWindow_LoginLine")->setText("ann");
    QLineEdit* pass = line("LoginWindow_PassLine");
    pass->setFocus();
    QTest::keyClicks(pass, "secret");
    QTest::keyClick(pass, Qt::Key_Return);
    EXPECT_EQ(sent.logins.size(), 1u);

    QTest::keyClick(&dialog(), Qt::Key_Escape);
    EXPECT_FALSE(dialog().isVisible());
    EXPECT_EQ(dialog().result(), QDialog::Rejected);
}

// Starting from the login line, each Tab must move focus to the next widget in this list. Focus is
// read from the application, so the check follows where focus really went.
TEST_F(LoginDialogTest, TabOrderFollowsTheLayout)
{
    ASSERT_TRUE(showActive(&dialog()));
    line("LoginWindow_LoginLine")->setFocus();
    const QList<QWidget*> expected = {
        line("LoginWindow_PassLine"),
        child<QCheckBox>("LoginWindow_SaveCheckBox"),
        button(),
        child<QLabel>("LoginWindow_createAccountLabel"),
    };
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

TEST_F(LoginDialogTest, SuccessClosesTheDialog)
{
    ASSERT_TRUE(showActive(&dialog()));
    line("LoginWindow_LoginLine")->setText("ann");
    line("LoginWindow_PassLine")->setText("secret");
    clickCentre(button());
    // Calling the slot directly runs it at once, so the checks below see its effect without
    // waiting.
    dialog().AuthenticationComplete(true, "");
    EXPECT_FALSE(dialog().isVisible());
    EXPECT_EQ(message()->movie(), nullptr);
}

TEST_F(LoginDialogTest, FailureShowsTheMessageVerbatimKeepsTheTextAndReenables)
{
    ASSERT_TRUE(showActive(&dialog()));
    line("LoginWindow_LoginLine")->setText("ann");
    line("LoginWindow_PassLine")->setText("secret");
    clickCentre(button());

    // Markup in a server message is shown as typed, not rendered.
    const std::string text = "Wrong <b>password</b> & name";
    dialog().AuthenticationComplete(false, text);

    // On failure the dialog stays open, the lines are enabled again with their text kept, the busy
    // movie stops and all seven lines are marked.
    EXPECT_TRUE(dialog().isVisible());
    EXPECT_EQ(message()->text().toStdString(), text);
    EXPECT_EQ(message()->textFormat(), Qt::PlainText);
    EXPECT_EQ(message()->movie(), nullptr);
    EXPECT_TRUE(line("LoginWindow_LoginLine")->isEnabled());
    EXPECT_EQ(line("LoginWindow_LoginLine")->text(), "ann");
    EXPECT_EQ(line("LoginWindow_PassLine")->text(), "secret");
    expectErrorMarks(true);
}

TEST_F(LoginDialogTest, OutcomesArriveQueuedFromAnotherThread)
{
    // Connected as the controller connects them; emitted from a network thread.
    OutcomeSource controller;
    // A string-based connect uses Qt's automatic connection type, which queues the call when the
    // signal is emitted from another thread. The slot then runs only when this thread processes
    // events, which QTRY_COMPARE does while it polls.
    ASSERT_TRUE(QObject::connect(&controller, SIGNAL(AuthenticationComplete(bool, const std::string&)), &dialog(),
                                 SLOT(AuthenticationComplete(bool, const std::string&))));
    ASSERT_TRUE(QObject::connect(&controller, SIGNAL(SignUpComplete(bool, const std::string&)), &dialog(),
                                 SLOT(SignUpComplete(bool, const std::string&))));
    line("LoginWindow_LoginLine")->setText("ann");
    line("LoginWindow_PassLine")->setText("secret");
    clickCentre(button());

    std::thread network([&] { emit controller.AuthenticationComplete(false, "Invalid credentials"); });
    // Joining first ensures the queued call has been posted before polling starts.
    network.join();
    QTRY_COMPARE(message()->text(), QString("Invalid credentials"));
    EXPECT_TRUE(line("LoginWindow_LoginLine")->isEnabled());

    switchMode("createAccount");
    // This passphrase passes the strength check, so the click sends a real sign-up request.
    fillSignUp("violet tundra ferry 47", "violet tundra ferry 47");
    clickCentre(button());
    std::thread signUp([&] { emit controller.SignUpComplete(true, ""); });
    signUp.join();
    // A successful sign-up leaves sign-up mode.
    QTRY_VERIFY(!dialog().isSignUpMode());
}

TEST_F(LoginDialogTest, SignUpModeShowsTheWarningAndSendsTheFourTexts)
{
    // Entering sign-up mode swaps the button text and the link, shows the sign-up fields, hides
    // the container of the login lines and shows a rich-text warning.
    switchMode("createAccount");
    EXPECT_TRUE(dialog().isSignUpMode());
    EXPECT_EQ(button()->text(), "Create Account");
    EXPECT_EQ(child<QLabel>("LoginWindow_createAccountLabel")->text(), "<a href=\"Login\">Login</a>");
    EXPECT_FALSE(child<QWidget>("LoginWindow_signUpWidget")->isHidden());
    EXPECT_TRUE(line("LoginWindow_LoginLine")->parentWidget()->isHidden());
    EXPECT_EQ(message()->textFormat(), Qt::RichText);
    // The warning is compared character for character, including its embedded newline and tabs.
    EXPECT_EQ(message()->text(),
              "<span style='font-size:17px; color:#FFDE2D2D;'>\n\t\t\t\t\t\t\t\tIf you forget your password, you "
              "will lose access to your encrypted files!</span><br>");

    Sent sent(dialog());
    fillSignUp("violet tundra ferry 47", "violet tundra ferry 47");
    clickCentre(button());
    ASSERT_EQ(sent.signUps.size(), 1u);
    EXPECT_EQ(sent.signUps[0],
              (std::array<std::string, 4>{"Ada", "Lovelace", "ada@example.org", "violet tundra ferry 47"}));
    EXPECT_TRUE(sent.logins.empty());
    // Once the request is sent, the sign-up fields stay disabled until an outcome arrives.
    EXPECT_FALSE(child<QWidget>("LoginWindow_signUpWidget")->isEnabled());
}

TEST_F(LoginDialogTest, SignUpSuccessReturnsToLoginWithTheVerificationText)
{
    switchMode("createAccount");
    fillSignUp("violet tundra ferry 47", "violet tundra ferry 47");
    clickCentre(button());
    QApplication::setQuitOnLastWindowClosed(false); // as the controller does while signing up

    // SignUpVerificationSent selects the verification text, built with the e-mail typed in the
    // form.
    dialog().SignUpComplete(true, RestApi::SignUpVerificationSent);

    EXPECT_FALSE(dialog().isSignUpMode());
    EXPECT_FALSE(line("LoginWindow_LoginLine")->parentWidget()->isHidden());
    EXPECT_EQ(message()->text(), "Verification e-mail was sent to ada@example.org. Please verify your e-mail.");
    // The sign-up fields keep their text after the dialog returns to login mode.
    EXPECT_EQ(line("LoginWindow_firstName")->text(), "Ada");
    EXPECT_TRUE(child<QWidget>("LoginWindow_signUpWidget")->isEnabled());
    // Closing the dialog now must end the program again.
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}

// A server that verifies nobody by mail makes the account ready at once: the dialog says so
// and fills in the new address for the sign-in.
TEST_F(LoginDialogTest, SignUpOfAReadyAccountFillsTheLoginWithTheNewAddress)
{
    switchMode("createAccount");
    fillSignUp("violet tundra ferry 47", "violet tundra ferry 47");
    clickCentre(button());
    // SignUpAccountReady copies the new address into the login line and leaves the password line
    // empty.
    dialog().SignUpComplete(true, RestApi::SignUpAccountReady);
    EXPECT_FALSE(dialog().isSignUpMode());
    EXPECT_EQ(message()->text(), "Your account ada@example.org is ready: enter your password to sign in.");
    EXPECT_EQ(line("LoginWindow_LoginLine")->text(), "ada@example.org");
    EXPECT_EQ(line("LoginWindow_PassLine")->text(), "");
}

// The strength of the password shows as it is typed.
TEST_F(LoginDialogTest, PasswordStrengthShowsWhileTyping)
{
    switchMode("createAccount");
    auto* strength = child<QLabel>("LoginWindow_strength");
    // The strength label stays empty until a password is typed and updates on every change. The
    // passphrase may rate as either of the top two levels, so both are accepted.
    EXPECT_EQ(strength->text(), "");
    line("LoginWindow_password")->setText("a");
    EXPECT_EQ(strength->text(), "Password strength: Very weak");
    line("LoginWindow_password")->setText("violet tundra ferry 47");
    EXPECT_TRUE(strength->text() == "Password strength: Strong" || strength->text() == "Password strength: Very strong")
        << strength->text().toStdString();
}

// "Remember me" shows what is kept: ticked when a password is kept for the account shown.
TEST_F(LoginDialogTest, RememberMeShowsWhetherAPasswordIsKept)
{
    // Saving an account together with its password makes the box start ticked.
    rememberAccounts({{"alice@example.org", "alice-pass"}});
    dialog();
    EXPECT_TRUE(child<QCheckBox>("LoginWindow_SaveCheckBox")->isChecked());
}

TEST_F(LoginDialogTest, SignUpFailureStaysInSignUpModeWithTheMessage)
{
    switchMode("createAccount");
    fillSignUp("violet tundra ferry 47", "violet tundra ferry 47");
    clickCentre(button());
    QApplication::setQuitOnLastWindowClosed(false);

    // A failed sign-up keeps sign-up mode, re-enables its fields, shows the server text, marks
    // every line and turns quit-on-last-window-closed back on.
    dialog().SignUpComplete(false, "E-mail already registered");

    EXPECT_TRUE(dialog().isSignUpMode());
    EXPECT_EQ(message()->text(), "E-mail already registered");
    EXPECT_TRUE(child<QWidget>("LoginWindow_signUpWidget")->isEnabled());
    expectErrorMarks(true);
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}

TEST_F(LoginDialogTest, SwitchingModesKeepsEverythingTyped)
{
    line("LoginWindow_LoginLine")->setText("ann");
    line("LoginWindow_PassLine")->setText("secret");
    switchMode("createAccount");
    // The passwords differ on purpose. They are never submitted, and only their survival across
    // the mode switches is checked.
    fillSignUp("one", "two");
    switchMode("Login");
    EXPECT_EQ(button()->text(), "Login");
    EXPECT_EQ(child<QLabel>("LoginWindow_createAccountLabel")->text(), "<a href=\"createAccount\">Create Account</a>");
    // Returning to login mode clears the sign-up warning from the message label.
    EXPECT_TRUE(message()->text().isEmpty());
    switchMode("createAccount");

    EXPECT_EQ(line("LoginWindow_LoginLine")->text(), "ann");
    EXPECT_EQ(line("LoginWindow_PassLine")->text(), "secret");
    EXPECT_EQ(line("LoginWindow_firstName")->text(), "Ada");
    EXPECT_EQ(line("LoginWindow_password")->text(), "one");
    EXPECT_EQ(line("LoginWindow_verifiePassword")->text(), "two");
}

TEST_F(LoginDialogTest, RememberMeLabelIsPlainText)
{
    ASSERT_TRUE(showActive(&dialog()));
    auto* box = child<QCheckBox>("LoginWindow_SaveCheckBox");
    // Clicking the separate label must not toggle the box, whose own text is empty. Only a click
    // on the box itself changes SaveUser().
    clickCentre(child<QLabel>("LoginWindow_SaveLabel"));
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(dialog().SaveUser());
    clickCentre(box);
    EXPECT_TRUE(dialog().SaveUser());
}

TEST_F(LoginDialogTest, ConnectionErrorShowsItsWarning)
{
    // Collects the message boxes raised while it exists. ConnectionError must raise exactly one,
    // with this title and text.
    MessageBoxCatcher catcher;
    dialog().ConnectionError();
    ASSERT_EQ(catcher.boxes().size(), 1);
    EXPECT_EQ(catcher.boxes().at(0).title, "Connection Error");
    EXPECT_EQ(catcher.boxes().at(0).text, "Can't connect to the server, please try again later");
}

} // namespace

#include "OrrinLoginTest.moc"
