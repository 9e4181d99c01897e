/*
 * Runs a dialog with two modes, log-in and sign-up, which the link under the button switches
 * between. The current mode is read from the action button's text. A press checks the fields,
 * starts a loading animation, disables the form and emits LoginPressed or SignUpPressed.
 * AuthenticationComplete() and SignUpComplete() take the outcome: they stop the animation, then
 * close the dialog, return to log-in, or mark the fields in error. The error mark is a dynamic
 * property that the style sheet matches after a repolish. A LocalConfig, when one is given, fills
 * in the last user and offers saved accounts as completions.
 */
#include "ui/OrrinLogin.h"

#include "api/RestApi.h"
#include "config/LocalConfig.h"
#include "ui/Assets.h"
#include "ui/EventFilter.h"
#include "ui/PasswordStrength.h"

#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMovie>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Dynamic property that the style sheet can match to mark fields in error; repolish() makes a
// change to it take effect.
const char* const kErrorProperty = "error";

const QString kLoginText = QStringLiteral("Login");
const QString kCreateAccountText = QStringLiteral("Create Account");
const QString kToSignUpLink = QStringLiteral("<a href=\"createAccount\">Create Account</a>");
const QString kToLoginLink = QStringLiteral("<a href=\"Login\">Login</a>");

QString passwordWarning()
{
    // Rich text, so it only renders when messageLabel is in Qt::RichText format, which
    // enterSignUpMode() sets.
    return QStringLiteral("<span style='font-size:17px; color:#FFDE2D2D;'>\n") + QString(8, QLatin1Char('\t')) +
        QStringLiteral("If you forget your password, you will lose access to your encrypted files!</span><br>");
}

QLineEdit* makeLine(QWidget* parent, const char* objectName, const QString& placeholder, bool password)
{
    auto* line = new QLineEdit(parent);
    line->setObjectName(QLatin1String(objectName));
    // An empty placeholder leaves the field without one.
    if (!placeholder.isEmpty())
        line->setPlaceholderText(placeholder);
    if (password)
        line->setEchoMode(QLineEdit::Password);
    return line;
}

// Re-polishes a widget so a changed dynamic property is matched by the style sheet again.
void repolish(QWidget* widget)
{
    // Unpolishing and polishing make the style evaluate property selectors again; changing the
    // property alone does not restyle the widget.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QHBoxLayout* centredRow(QWidget* widget)
{
    // Stretches on both sides keep the widget centred at its own width.
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(widget);
    row->addStretch();
    return row;
}

} // namespace

OrrinLogin::OrrinLogin(LocalConfig* localConfig, QWidget* parent)
    : QDialog(parent)
    , config(localConfig)
{
    setObjectName(QStringLiteral("LoginWindow"));
    setWindowTitle(QStringLiteral("Log In"));
    setWindowIcon(Assets::windowIcon());
    setWindowFlags(Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // Widgets are created in layout order so the tab order follows the layout.
    logoLabel = new QLabel(this);
    logoLabel->setObjectName(QStringLiteral("LoginWindow_LogoLabel"));
    buildSignUpForm();
    buildLoginForm();
    buildActions();
    layOut();

    // Only the two log-in fields get the property here; the sign-up fields get it on the first
    // press or the first error.
    loginLine->setProperty(kErrorProperty, false);
    passLine->setProperty(kErrorProperty, false);
    // Runs after the forms exist, because it fills loginLine, passLine and saveBox.
    offerSavedAccounts();

    // One button serves both modes; loginBtnClicked() tells them apart by the button's text.
    connect(actionButton, SIGNAL(clicked(bool)), this, SLOT(loginBtnClicked()));
    // The href of the link ("createAccount" or "Login") chooses the mode to enter.
    connect(modeLabel, SIGNAL(linkActivated(const QString&)), this, SLOT(createAccountActivated(const QString&)));

    auto* filter = new EventFilter(this);
    installEventFilter(filter);
}

// First and last name, e-mail address, password twice; hidden until the user asks to sign up.
void OrrinLogin::buildSignUpForm()
{
    signUpWidget = new QWidget(this);
    signUpWidget->setObjectName(QStringLiteral("LoginWindow_signUpWidget"));
    firstName = makeLine(signUpWidget, "LoginWindow_firstName", QStringLiteral("First Name"), false);
    secondName = makeLine(signUpWidget, "LoginWindow_secondName", QStringLiteral("Last Name"), false);
    email = makeLine(signUpWidget, "LoginWindow_email", QStringLiteral("Email"), false);
    password = makeLine(signUpWidget, "LoginWindow_password", QStringLiteral("Password"), true);
    verifyPassword = makeLine(signUpWidget, "LoginWindow_verifiePassword", QStringLiteral("Confirm Password"), true);
    {
        auto* box = new QVBoxLayout(signUpWidget);
        box->setContentsMargins(0, 0, 0, 0);
        auto* names = new QHBoxLayout;
        names->addWidget(firstName);
        names->addWidget(secondName);
        box->addLayout(names);
        box->addWidget(email);
        auto* passwords = new QHBoxLayout;
        passwords->addWidget(password);
        passwords->addWidget(verifyPassword);
        box->addLayout(passwords);
        strengthLabel = new QLabel(signUpWidget);
        strengthLabel->setObjectName(QStringLiteral("LoginWindow_strength"));
        box->addWidget(strengthLabel);
    }
    // The strength of the password, as it is typed.
    connect(password, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Rated again on each change to the password, against the names and address typed so far;
        // an empty password blanks the label.
        strengthLabel->setText(text.isEmpty() ? QString()
                                              : QStringLiteral("Password strength: ") +
                                       QString::fromStdString(PasswordStrength::of(text.toStdString(),
                                                                                   {firstName->text().toStdString(),
                                                                                    secondName->text().toStdString(),
                                                                                    email->text().toStdString()})
                                                                  .label()));
    });
    // The dialog opens in log-in mode.
    signUpWidget->hide();
}

// E-mail address, password and "Remember me".
void OrrinLogin::buildLoginForm()
{
    loginWidget = new QWidget(this);
    loginLine = makeLine(loginWidget, "LoginWindow_LoginLine", QStringLiteral("Email"), false);
    passLine = makeLine(loginWidget, "LoginWindow_PassLine", QStringLiteral("Password"), true);
    saveBox = new QCheckBox(loginWidget);
    saveBox->setObjectName(QStringLiteral("LoginWindow_SaveCheckBox"));
    // The box has no text of its own; screen readers announce it by the label beside it.
    saveBox->setAccessibleName(QStringLiteral("Remember me"));
    saveLabel = new QLabel(QStringLiteral("Remember me"), loginWidget);
    saveLabel->setObjectName(QStringLiteral("LoginWindow_SaveLabel"));
    {
        auto* box = new QVBoxLayout(loginWidget);
        box->setContentsMargins(0, 0, 0, 0);
        box->addLayout(centredRow(loginLine));
        box->addLayout(centredRow(passLine));
        auto* remember = new QHBoxLayout;
        remember->setAlignment(Qt::AlignLeft);
        remember->addStretch();
        remember->addWidget(saveBox);
        remember->addWidget(saveLabel);
        remember->addStretch();
        box->addLayout(remember);
    }
}

// The action button, the message line and the link that switches between the two modes.
void OrrinLogin::buildActions()
{
    actionButton = new QPushButton(kLoginText, this);
    actionButton->setObjectName(QStringLiteral("LoginWindow_LoginBtn"));
    // Enter anywhere in the dialog presses the action button.
    actionButton->setDefault(true);

    messageLabel = new QLabel(this);
    messageLabel->setObjectName(QStringLiteral("LoginWindow_messageLabel"));
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);

    modeLabel = new QLabel(kToSignUpLink, this);
    modeLabel->setObjectName(QStringLiteral("LoginWindow_createAccountLabel"));
    // Links are not opened in a browser; linkActivated() passes the href to
    // createAccountActivated().
    modeLabel->setOpenExternalLinks(false);
    modeLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    modeLabel->setAlignment(Qt::AlignCenter);
}

void OrrinLogin::layOut()
{
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addLayout(centredRow(logoLabel));
    layout->addWidget(signUpWidget);
    layout->addWidget(loginWidget);
    layout->addLayout(centredRow(actionButton));
    layout->addWidget(messageLabel);
    layout->addWidget(modeLabel);
    layout->addStretch();

    // Tab goes through the sign-up fields, then the log-in fields, then the button and the link;
    // fields in the hidden form cannot take focus.
    setTabOrder(firstName, secondName);
    setTabOrder(secondName, email);
    setTabOrder(email, password);
    setTabOrder(password, verifyPassword);
    setTabOrder(verifyPassword, loginLine);
    setTabOrder(loginLine, passLine);
    setTabOrder(passLine, saveBox);
    setTabOrder(saveBox, actionButton);
    setTabOrder(actionButton, modeLabel);
}

// The last user's name (and password when it was saved), and the saved accounts as completions.
void OrrinLogin::offerSavedAccounts()
{
    if (!config)
        return;
    // The pair is the name and the password; an empty password means none was saved.
    const auto last = config->LastUser();
    loginLine->setText(QString::fromStdString(last.first));
    passLine->setText(QString::fromStdString(last.second));
    // The box shows what is kept: ticked when a password is remembered for this account.
    saveBox->setChecked(!last.second.empty());

    QStringList names;
    for (const auto& account : config->Users())
        names << QString::fromStdString(account.first);
    // The saved accounts are kept unordered; offer them alphabetically.
    std::sort(names.begin(), names.end());
    auto* completer = new QCompleter(names, this);
    loginLine->setCompleter(completer);
    // Choosing a completion fills in the saved password of that account through userSelected().
    connect(completer, SIGNAL(activated(const QString&)), this, SLOT(userSelected(const QString&)));
}

OrrinLogin::~OrrinLogin() = default;

bool OrrinLogin::isSignUpMode() const
{
    // kCreateAccountText must stay the exact text that enterSignUpMode() sets, or every press is
    // treated as a log-in.
    return actionButton->text() == kCreateAccountText;
}

QList<QLineEdit*> OrrinLogin::allLines() const
{
    // All seven fields of both forms, so marking or clearing errors covers whichever form is
    // shown.
    return {loginLine, passLine, firstName, secondName, email, password, verifyPassword};
}

void OrrinLogin::createAccountActivated(const QString& link)
{
    // Any href other than "createAccount" leads to log-in mode.
    if (link == QLatin1String("createAccount"))
        enterSignUpMode();
    else
        enterLoginMode();
}

void OrrinLogin::enterSignUpMode()
{
    loginWidget->hide();
    signUpWidget->show();
    actionButton->setText(kCreateAccountText);
    // The password warning below is markup and needs rich text.
    messageLabel->setTextFormat(Qt::RichText);
    modeLabel->setText(kToLoginLink);
    messageLabel->setText(passwordWarning());
}

void OrrinLogin::enterLoginMode()
{
    loginWidget->show();
    signUpWidget->hide();
    actionButton->setText(kLoginText);
    modeLabel->setText(kToSignUpLink);
    // Clearing also removes the sign-up warning or any outcome message.
    messageLabel->clear();
}

void OrrinLogin::loginBtnClicked()
{
    const bool signUp = isSignUpMode();
    if (signUp) {
        const bool anyEmpty = firstName->text().isEmpty() || secondName->text().isEmpty() || email->text().isEmpty() ||
            password->text().isEmpty() || verifyPassword->text().isEmpty();
        // Empty fields are reported first: with both password boxes empty, the message asks to
        // fill in every field rather than naming a mismatch.
        if (anyEmpty || password->text() != verifyPassword->text()) {
            enterErrorState();
            showOutcomeMessage(anyEmpty ? QStringLiteral("Please fill in every field.")
                                        : QStringLiteral("The two passwords differ: type the same password twice."));
            return;
        }
        // The strength check runs only once every field is filled and the two passwords match.
        const PasswordStrength strength = PasswordStrength::of(
            password->text().toStdString(),
            {firstName->text().toStdString(), secondName->text().toStdString(), email->text().toStdString()});
        if (!strength.acceptable()) {
            enterErrorState();
            showOutcomeMessage(QString::fromStdString(strength.advice()));
            return;
        }
    } else if (loginLine->text().isEmpty() || passLine->text().isEmpty()) {
        enterErrorState();
        return;
    }

    // From here the request is under way: the form stays disabled until an error re-enables it or
    // a ...Complete call arrives.
    startWaitingAnimation();
    (signUp ? signUpWidget : loginWidget)->setEnabled(false);

    // Error marks left by an earlier attempt are cleared on the fields of both forms.
    for (QLineEdit* line : allLines()) {
        line->setProperty(kErrorProperty, false);
        repolish(line);
    }

    // The dialog sends nothing itself; it only emits the typed values.
    if (signUp) {
        emit SignUpPressed(firstName->text().toStdString(), secondName->text().toStdString(),
                           email->text().toStdString(), password->text().toStdString());
    } else {
        emit LoginPressed(loginLine->text().toStdString(), passLine->text().toStdString(), saveBox->isChecked());
    }
}

void OrrinLogin::startWaitingAnimation()
{
    // One player at a time: a new press replaces the previous animation.
    if (QMovie* previous = messageLabel->movie()) {
        // The label lets go of the old movie before that movie is deleted, so it never refers to a
        // deleted movie.
        messageLabel->setMovie(nullptr);
        previous->deleteLater();
    }
    // Parented to the dialog, so the last movie is deleted with the dialog.
    auto* movie = new QMovie(Assets::path(QStringLiteral("media/loading.gif")), QByteArray(), this);
    messageLabel->setMovie(movie);
    movie->start();
}

void OrrinLogin::enterErrorState()
{
    // Only the log-in form is re-enabled here; SignUpComplete() re-enables the sign-up form
    // itself.
    loginWidget->setEnabled(true);
    for (QLineEdit* line : allLines()) {
        line->setProperty(kErrorProperty, true);
        repolish(line);
    }
    update();
}

void OrrinLogin::showOutcomeMessage(const QString& text)
{
    // Server messages and typed addresses are shown as they are, never interpreted as markup.
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setText(text);
}

void OrrinLogin::AuthenticationComplete(bool isAutheticated, const std::string& message)
{
    // The movie stops but stays attached to the label until the next press replaces it.
    if (QMovie* movie = messageLabel->movie())
        movie->stop();
    messageLabel->clear();
    // The fields keep their text, so UserName(), Pass() and SaveUser() still answer after close().
    if (isAutheticated) {
        close();
        return;
    }
    enterErrorState();
    showOutcomeMessage(QString::fromStdString(message));
}

void OrrinLogin::SignUpComplete(bool succeeded, const std::string& message)
{
    if (QMovie* movie = messageLabel->movie())
        movie->stop();
    signUpWidget->setEnabled(true);
    messageLabel->clear();
    // The dialog is the only window again: closing it must end the program, as before
    // the request was sent.
    QApplication::setQuitOnLastWindowClosed(true);
    if (succeeded) {
        enterLoginMode();
        // The new address is the one to sign in with.
        loginLine->setText(email->text());
        // The password has to be typed again; the sign-up password is not carried over.
        passLine->clear();
        passLine->setFocus();
        // RestApi::SignUpAccountReady means the account can be used at once; any other successful
        // message means a verification e-mail was sent.
        if (message == RestApi::SignUpAccountReady)
            showOutcomeMessage(QStringLiteral("Your account ") + email->text() +
                               QStringLiteral(" is ready: enter your password to sign in."));
        else
            showOutcomeMessage(QStringLiteral("Verification e-mail was sent to ") + email->text() +
                               QStringLiteral(". Please verify your e-mail."));
        return;
    }
    enterErrorState();
    showOutcomeMessage(QString::fromStdString(message));
}

void OrrinLogin::ConnectionError()
{
    // Only shows a modal warning; the animation and the disabled form are left as they are.
    QMessageBox::warning(this, QStringLiteral("Connection Error"),
                         QStringLiteral("Can't connect to the server, please try again later"), QMessageBox::Ok);
}

bool OrrinLogin::SaveUser()
{
    return saveBox->isChecked();
}

std::string OrrinLogin::UserName()
{
    return loginLine->text().toStdString();
}

std::string OrrinLogin::Pass()
{
    return passLine->text().toStdString();
}

void OrrinLogin::userSelected(const QString& name)
{
    if (!config)
        return;
    const auto& users = config->Users();
    // A name not found in the saved accounts leaves the password and the box unchanged.
    const auto found = users.find(name.toStdString());
    if (found != users.end()) {
        passLine->setText(QString::fromStdString(found->second));
        // The box is ticked exactly when a password is stored for the account.
        saveBox->setChecked(!found->second.empty());
    }
}
