#include "ui/OrrinLogin.h"

#include "config/LocalConfig.h"
#include "ui/Assets.h"
#include "ui/EventFilter.h"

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

const char* const kErrorProperty = "error";

const QString kLoginText = QStringLiteral("Login");
const QString kCreateAccountText = QStringLiteral("Create Account");
const QString kToSignUpLink = QStringLiteral("<a href=\"createAccount\">Create Account</a>");
const QString kToLoginLink = QStringLiteral("<a href=\"Login\">Login</a>");

QString passwordWarning()
{
    return QStringLiteral("<span style='font-size:17px; color:#FFDE2D2D;'>\n") + QString(8, QLatin1Char('\t')) +
        QStringLiteral("If you forget your password, you will lose access to your encrypted files!</span><br>");
}

QLineEdit* makeLine(QWidget* parent, const char* objectName, const QString& placeholder, bool password)
{
    auto* line = new QLineEdit(parent);
    line->setObjectName(QLatin1String(objectName));
    if (!placeholder.isEmpty())
        line->setPlaceholderText(placeholder);
    if (password)
        line->setEchoMode(QLineEdit::Password);
    return line;
}

// Re-polishes a widget so a changed dynamic property is matched by the style sheet again.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QHBoxLayout* centredRow(QWidget* widget)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(widget);
    row->addStretch();
    return row;
}

} // namespace

OrrinLogin::OrrinLogin(LocalConfig* config, QWidget* parent)
    : QDialog(parent)
    , m_config(config)
{
    setObjectName(QStringLiteral("LoginWindow"));
    setWindowTitle(QStringLiteral("Log In"));
    setWindowIcon(Assets::windowIcon());
    setWindowFlags(Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // Widgets are created in layout order so the tab order follows the layout.
    m_logoLabel = new QLabel(this);
    m_logoLabel->setObjectName(QStringLiteral("LoginWindow_LogoLabel"));
    buildSignUpForm();
    buildLoginForm();
    buildActions();
    layOut();

    m_loginLine->setProperty(kErrorProperty, false);
    m_passLine->setProperty(kErrorProperty, false);
    offerSavedAccounts();

    connect(m_actionButton, SIGNAL(clicked(bool)), this, SLOT(loginBtnClicked()));
    connect(m_modeLabel, SIGNAL(linkActivated(const QString&)), this, SLOT(createAccountActivated(const QString&)));

    auto* filter = new EventFilter(this);
    installEventFilter(filter);
}

// First and last name, e-mail address, password twice; hidden until the user asks to sign up.
void OrrinLogin::buildSignUpForm()
{
    m_signUpWidget = new QWidget(this);
    m_signUpWidget->setObjectName(QStringLiteral("LoginWindow_signUpWidget"));
    m_firstName = makeLine(m_signUpWidget, "LoginWindow_firstName", QStringLiteral("First Name"), false);
    m_secondName = makeLine(m_signUpWidget, "LoginWindow_secondName", QStringLiteral("Last Name"), false);
    m_email = makeLine(m_signUpWidget, "LoginWindow_email", QStringLiteral("Email"), false);
    m_password = makeLine(m_signUpWidget, "LoginWindow_password", QStringLiteral("Password"), true);
    m_verifyPassword =
        makeLine(m_signUpWidget, "LoginWindow_verifiePassword", QStringLiteral("Confirm Password"), true);
    {
        auto* box = new QVBoxLayout(m_signUpWidget);
        box->setContentsMargins(0, 0, 0, 0);
        auto* names = new QHBoxLayout;
        names->addWidget(m_firstName);
        names->addWidget(m_secondName);
        box->addLayout(names);
        box->addWidget(m_email);
        auto* passwords = new QHBoxLayout;
        passwords->addWidget(m_password);
        passwords->addWidget(m_verifyPassword);
        box->addLayout(passwords);
    }
    m_signUpWidget->hide();
}

// E-mail address, password and "Remember me".
void OrrinLogin::buildLoginForm()
{
    m_loginWidget = new QWidget(this);
    m_loginLine = makeLine(m_loginWidget, "LoginWindow_LoginLine", QString(), false);
    m_passLine = makeLine(m_loginWidget, "LoginWindow_PassLine", QString(), true);
    m_saveBox = new QCheckBox(m_loginWidget);
    m_saveBox->setObjectName(QStringLiteral("LoginWindow_SaveCheckBox"));
    // The box has no text of its own; screen readers announce it by the label beside it.
    m_saveBox->setAccessibleName(QStringLiteral("Remember me"));
    m_saveLabel = new QLabel(QStringLiteral("Remember me"), m_loginWidget);
    m_saveLabel->setObjectName(QStringLiteral("LoginWindow_SaveLabel"));
    {
        auto* box = new QVBoxLayout(m_loginWidget);
        box->setContentsMargins(0, 0, 0, 0);
        box->addLayout(centredRow(m_loginLine));
        box->addLayout(centredRow(m_passLine));
        auto* remember = new QHBoxLayout;
        remember->setAlignment(Qt::AlignLeft);
        remember->addStretch();
        remember->addWidget(m_saveBox);
        remember->addWidget(m_saveLabel);
        remember->addStretch();
        box->addLayout(remember);
    }
}

// The action button, the message line and the link that switches between the two modes.
void OrrinLogin::buildActions()
{
    m_actionButton = new QPushButton(kLoginText, this);
    m_actionButton->setObjectName(QStringLiteral("LoginWindow_LoginBtn"));
    // Enter anywhere in the dialog presses the action button.
    m_actionButton->setDefault(true);

    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("LoginWindow_messageLabel"));
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setWordWrap(true);

    m_modeLabel = new QLabel(kToSignUpLink, this);
    m_modeLabel->setObjectName(QStringLiteral("LoginWindow_createAccountLabel"));
    m_modeLabel->setOpenExternalLinks(false);
    m_modeLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_modeLabel->setAlignment(Qt::AlignCenter);
}

void OrrinLogin::layOut()
{
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addLayout(centredRow(m_logoLabel));
    layout->addWidget(m_signUpWidget);
    layout->addWidget(m_loginWidget);
    layout->addLayout(centredRow(m_actionButton));
    layout->addWidget(m_messageLabel);
    layout->addWidget(m_modeLabel);
    layout->addStretch();

    setTabOrder(m_firstName, m_secondName);
    setTabOrder(m_secondName, m_email);
    setTabOrder(m_email, m_password);
    setTabOrder(m_password, m_verifyPassword);
    setTabOrder(m_verifyPassword, m_loginLine);
    setTabOrder(m_loginLine, m_passLine);
    setTabOrder(m_passLine, m_saveBox);
    setTabOrder(m_saveBox, m_actionButton);
    setTabOrder(m_actionButton, m_modeLabel);
}

// The last user's name (and password when it was saved), and the saved accounts as completions.
void OrrinLogin::offerSavedAccounts()
{
    if (!m_config)
        return;
    const auto last = m_config->LastUser();
    m_loginLine->setText(QString::fromStdString(last.first));
    m_passLine->setText(QString::fromStdString(last.second));

    QStringList names;
    for (const auto& account : m_config->Users())
        names << QString::fromStdString(account.first);
    // The saved accounts are kept unordered; offer them alphabetically.
    std::sort(names.begin(), names.end());
    auto* completer = new QCompleter(names, this);
    m_loginLine->setCompleter(completer);
    connect(completer, SIGNAL(activated(const QString&)), this, SLOT(userSelected(const QString&)));
}

OrrinLogin::~OrrinLogin() = default;

bool OrrinLogin::isSignUpMode() const
{
    return m_actionButton->text() == kCreateAccountText;
}

QList<QLineEdit*> OrrinLogin::allLines() const
{
    return {m_loginLine, m_passLine, m_firstName, m_secondName, m_email, m_password, m_verifyPassword};
}

void OrrinLogin::createAccountActivated(const QString& link)
{
    if (link == QLatin1String("createAccount"))
        enterSignUpMode();
    else
        enterLoginMode();
}

void OrrinLogin::enterSignUpMode()
{
    m_loginWidget->hide();
    m_signUpWidget->show();
    m_actionButton->setText(kCreateAccountText);
    m_messageLabel->setTextFormat(Qt::RichText);
    m_modeLabel->setText(kToLoginLink);
    m_messageLabel->setText(passwordWarning());
}

void OrrinLogin::enterLoginMode()
{
    m_loginWidget->show();
    m_signUpWidget->hide();
    m_actionButton->setText(kLoginText);
    m_modeLabel->setText(kToSignUpLink);
    m_messageLabel->clear();
}

void OrrinLogin::loginBtnClicked()
{
    const bool signUp = isSignUpMode();
    if (signUp) {
        const bool anyEmpty = m_firstName->text().isEmpty() || m_secondName->text().isEmpty() ||
            m_email->text().isEmpty() || m_password->text().isEmpty() || m_verifyPassword->text().isEmpty();
        if (anyEmpty || m_password->text() != m_verifyPassword->text()) {
            enterErrorState();
            return;
        }
    } else if (m_loginLine->text().isEmpty() || m_passLine->text().isEmpty()) {
        enterErrorState();
        return;
    }

    startWaitingAnimation();
    (signUp ? m_signUpWidget : m_loginWidget)->setEnabled(false);

    for (QLineEdit* line : allLines()) {
        line->setProperty(kErrorProperty, false);
        repolish(line);
    }

    if (signUp) {
        emit SignUpPressed(m_firstName->text().toStdString(), m_secondName->text().toStdString(),
                           m_email->text().toStdString(), m_password->text().toStdString());
    } else {
        emit LoginPressed(m_loginLine->text().toStdString(), m_passLine->text().toStdString(), m_saveBox->isChecked());
    }
}

void OrrinLogin::startWaitingAnimation()
{
    // One player at a time: a new press replaces the previous animation.
    if (QMovie* previous = m_messageLabel->movie()) {
        m_messageLabel->setMovie(nullptr);
        previous->deleteLater();
    }
    auto* movie = new QMovie(Assets::path(QStringLiteral("media/loading.gif")), QByteArray(), this);
    m_messageLabel->setMovie(movie);
    movie->start();
}

void OrrinLogin::enterErrorState()
{
    m_loginWidget->setEnabled(true);
    for (QLineEdit* line : allLines()) {
        line->setProperty(kErrorProperty, true);
        repolish(line);
    }
    update();
}

void OrrinLogin::showOutcomeMessage(const QString& text)
{
    // Server messages and typed addresses are shown as they are, never interpreted as markup.
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setText(text);
}

void OrrinLogin::AuthenticationComplete(bool isAutheticated, const std::string& message)
{
    if (QMovie* movie = m_messageLabel->movie())
        movie->stop();
    m_messageLabel->clear();
    if (isAutheticated) {
        close();
        return;
    }
    enterErrorState();
    showOutcomeMessage(QString::fromStdString(message));
}

void OrrinLogin::SignUpCompleate(bool succeeded, const std::string& message)
{
    if (QMovie* movie = m_messageLabel->movie())
        movie->stop();
    m_signUpWidget->setEnabled(true);
    m_messageLabel->clear();
    // The dialog is the only window again: closing it must end the program, as before
    // the request was sent.
    QApplication::setQuitOnLastWindowClosed(true);
    if (succeeded) {
        enterLoginMode();
        showOutcomeMessage(QStringLiteral("Verification e-mail was sent to ") + m_email->text() +
                           QStringLiteral(". Please verify your e-mail."));
        return;
    }
    enterErrorState();
    showOutcomeMessage(QString::fromStdString(message));
}

void OrrinLogin::ConnectionError()
{
    QMessageBox::warning(this, QStringLiteral("Connection Error"),
                         QStringLiteral("Can't connect to the server, please try again later"), QMessageBox::Ok);
}

bool OrrinLogin::SaveUser()
{
    return m_saveBox->isChecked();
}

std::string OrrinLogin::UserName()
{
    return m_loginLine->text().toStdString();
}

std::string OrrinLogin::Pass()
{
    return m_passLine->text().toStdString();
}

void OrrinLogin::userSelected(const QString& name)
{
    if (!m_config)
        return;
    const auto& users = m_config->Users();
    const auto found = users.find(name.toStdString());
    if (found != users.end())
        m_passLine->setText(QString::fromStdString(found->second));
}
