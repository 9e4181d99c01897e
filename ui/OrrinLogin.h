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
// through AuthenticationComplete / SignUpComplete.
class OrrinLogin : public QDialog {
    Q_OBJECT

public:
    // config supplies the remembered accounts; it is not owned and must outlive the dialog.
    explicit OrrinLogin(LocalConfig* localConfig, QWidget* parent = nullptr);
    ~OrrinLogin() override;

    // True while the dialog is in sign-up mode (the action button reads "Create Account").
    bool isSignUpMode() const;

signals:
    void LoginPressed(const std::string& login, const std::string& password, bool saveUser);
    void SignUpPressed(const std::string& fname, const std::string& sname, const std::string& email,
                       const std::string& pass);

public slots:
    void AuthenticationComplete(bool isAutheticated, const std::string& message);
    void SignUpComplete(bool succeeded, const std::string& message);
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

    LocalConfig* config = nullptr;

    QWidget* loginWidget = nullptr;
    QLineEdit* loginLine = nullptr;
    QLineEdit* passLine = nullptr;
    QCheckBox* saveBox = nullptr;
    QLabel* saveLabel = nullptr;
    QLabel* logoLabel = nullptr;

    QWidget* signUpWidget = nullptr;
    QLineEdit* firstName = nullptr;
    QLineEdit* secondName = nullptr;
    QLineEdit* email = nullptr;
    QLineEdit* password = nullptr;
    QLineEdit* verifyPassword = nullptr;
    QLabel* strengthLabel = nullptr;

    QPushButton* actionButton = nullptr;
    QLabel* messageLabel = nullptr;
    QLabel* modeLabel = nullptr;
};
