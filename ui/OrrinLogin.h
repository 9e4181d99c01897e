#pragma once

#include <QDialog>

#include <string>

class LocalConfig;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The sign-in dialog, with a second mode for creating an account. It does no network work:
// it checks the input locally, shows a waiting animation and hands the input to the
// controller through LoginPressed / SignUpPressed; the controller reports the outcome back
// through AuthenticationComplete / SignUpCompleate.
class OrrinLogin : public QDialog {
    Q_OBJECT

public:
    // config supplies the remembered accounts; it is not owned and must outlive the dialog.
    explicit OrrinLogin(LocalConfig* config, QWidget* parent = nullptr);
    ~OrrinLogin() override;

    // True while the dialog is in sign-up mode (the action button reads "Create Account").
    bool isSignUpMode() const;

signals:
    void LoginPressed(const std::string& login, const std::string& password, bool saveUser);
    void SignUpPressed(const std::string& fname, const std::string& sname, const std::string& email,
                       const std::string& pass);

public slots:
    void AuthenticationComplete(bool isAutheticated, const std::string& message);
    void SignUpCompleate(bool succeeded, const std::string& message);
    void ConnectionError();
    bool SaveUser();
    std::string UserName();
    std::string Pass();

private slots:
    void loginBtnClicked();
    void userSelected(const QString& name);
    void createAccountActivated(const QString& link);

private:
    void buildSignUpForm();
    void buildLoginForm();
    void buildActions();
    void layOut();
    void offerSavedAccounts();
    void enterSignUpMode();
    void enterLoginMode();
    void enterErrorState();
    void startWaitingAnimation();
    void showOutcomeMessage(const QString& text);
    QList<QLineEdit*> allLines() const;

    LocalConfig* m_config = nullptr;

    QWidget* m_loginWidget = nullptr;
    QLineEdit* m_loginLine = nullptr;
    QLineEdit* m_passLine = nullptr;
    QCheckBox* m_saveBox = nullptr;
    QLabel* m_saveLabel = nullptr;
    QLabel* m_logoLabel = nullptr;

    QWidget* m_signUpWidget = nullptr;
    QLineEdit* m_firstName = nullptr;
    QLineEdit* m_secondName = nullptr;
    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_verifyPassword = nullptr;

    QPushButton* m_actionButton = nullptr;
    QLabel* m_messageLabel = nullptr;
    QLabel* m_modeLabel = nullptr;
};
