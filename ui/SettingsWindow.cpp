/*
 * Builds a two-tab dialog. The General tab binds two delete-after checkboxes to the private
 * Settings copy through its slots. The Account tab gathers the current, new and confirming
 * passwords, with a live strength label. Ok and Cancel accept or reject directly, while Change
 * Password runs checkPasswords. The default button follows the visible tab, so Enter triggers that
 * tab's action.
 */
#include "ui/SettingsWindow.h"

#include "ui/Assets.h"
#include "ui/Clickable.h"
#include "ui/EventFilter.h"
#include "ui/PasswordStrength.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Returns a masked line with an object name and placeholder, owned by parent through Qt's
// parent-child ownership.
QLineEdit* makePasswordLine(QWidget* parent, const char* objectName, const QString& placeholder)
{
    auto* line = new QLineEdit(parent);
    line->setObjectName(QLatin1String(objectName));
    line->setPlaceholderText(placeholder);
    line->setEchoMode(QLineEdit::Password);
    return line;
}

// Puts the box first and the clickable caption beside it, packed to the left. The row has no
// parent, so the caller must add it to a layout, which then takes it over.
QHBoxLayout* leftRow(QWidget* box, QLabel* caption)
{
    // The box has no text of its own; screen readers announce it by its caption.
    box->setAccessibleName(caption->text());
    auto* row = new QHBoxLayout;
    row->setAlignment(Qt::AlignLeft);
    row->addWidget(box);
    row->addWidget(caption);
    return row;
}

} // namespace

SettingsWindow::SettingsWindow(const Settings& settings, QWidget* parent)
    : QDialog(parent)
    , edited(settings)
{
    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("SettingsWindow_tabWidget"));
    tabs->addTab(buildGeneralPage(), QStringLiteral("General"));
    tabs->addTab(buildAccountPage(), QStringLiteral("Account"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);

    connect(passOk, SIGNAL(clicked()), this, SLOT(checkPasswords()));
    connect(ok, SIGNAL(clicked()), this, SLOT(accept()));
    connect(cancel, SIGNAL(clicked()), this, SLOT(reject()));
    // A caption click toggles its box, and the box then writes the setting through stateChanged,
    // so both clicks take the same path into edited.
    connect(encryptCaption, SIGNAL(clicked()), encryptBox, SLOT(toggle()));
    connect(decryptCaption, SIGNAL(clicked()), decryptBox, SLOT(toggle()));
    connect(decryptBox, SIGNAL(stateChanged(int)), &edited, SLOT(SetDeleteAfterDecrypt(int)));
    connect(encryptBox, SIGNAL(stateChanged(int)), &edited, SLOT(SetDeleteAfterEncrypt(int)));
    // Enter presses the button of the page on screen.
    connect(tabs, SIGNAL(currentChanged(int)), this, SLOT(updateDefaultButton(int)));

    // These run after the connections, so a changed initial value also passes through stateChanged
    // into edited. A box already in that state emits nothing.
    encryptBox->setChecked(edited.DeleteAfterEncrypt());
    decryptBox->setChecked(edited.DeleteAfterDecrypt());

    setObjectName(QStringLiteral("SettingsWindow"));
    auto* filter = new EventFilter(this);
    installEventFilter(filter);
    setWindowIcon(Assets::windowIcon());
    // The currentChanged connection was made after the tabs existed, so the opening tab gets its
    // default button here.
    updateDefaultButton(tabs->currentIndex());
}

// The line edits are children deleted later by QObject's destructor, so they still exist in this
// body.
SettingsWindow::~SettingsWindow()
{
    // Do not leave the typed passwords in freed memory longer than needed.
    for (QLineEdit* line : {oldPass, newPass, newPassConfirm})
        line->clear();
}

QWidget* SettingsWindow::buildGeneralPage()
{
    auto* page = new QWidget;
    decryptBox = new QCheckBox(page);
    decryptBox->setObjectName(QStringLiteral("SettingsWindow_delAfterDecrypt"));
    decryptCaption = new Clickable(QStringLiteral("Delete encrypted file after decryption"), page);
    decryptCaption->setObjectName(QStringLiteral("SettingsWindow_delAfterDecryptLabel"));
    encryptBox = new QCheckBox(page);
    encryptBox->setObjectName(QStringLiteral("SettingsWindow_delAfterEncrypt"));
    encryptCaption = new Clickable(QStringLiteral("Delete original file after encryption"), page);
    encryptCaption->setObjectName(QStringLiteral("SettingsWindow_delAfterEncryptLabel"));
    ok = new QPushButton(QStringLiteral("Ok"), page);
    ok->setObjectName(QStringLiteral("SettingsWindow_ok"));
    cancel = new QPushButton(QStringLiteral("Cancel"), page);
    cancel->setObjectName(QStringLiteral("SettingsWindow_cancel"));

    auto* box = new QVBoxLayout(page);
    box->addLayout(leftRow(decryptBox, decryptCaption));
    box->addLayout(leftRow(encryptBox, encryptCaption));
    // The Account page is taller: keep the two rows together and the buttons at the bottom.
    box->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    box->addLayout(buttons);
    return page;
}

QWidget* SettingsWindow::buildAccountPage()
{
    auto* page = new QWidget;
    oldPass = makePasswordLine(page, "SettingsWindow_oldPass", QStringLiteral("current password"));
    newPass = makePasswordLine(page, "SettingsWindow_newPass", QStringLiteral("new password"));
    newPassConfirm = makePasswordLine(page, "SettingsWindow_newPassConfirm", QStringLiteral("confirm new password"));
    passOk = new QPushButton(QStringLiteral("Change Password"), page);
    passOk->setObjectName(QStringLiteral("SettingsWindow_passOk"));
    strengthLabel = new QLabel(page);
    strengthLabel->setObjectName(QStringLiteral("SettingsWindow_strength"));
    accountMessage = new QLabel(page);
    accountMessage->setObjectName(QStringLiteral("SettingsWindow_accountMessage"));
    accountMessage->setWordWrap(true);
    // Plain text, so the advice string is never interpreted as rich-text markup.
    accountMessage->setTextFormat(Qt::PlainText);
    // The strength of the new password, as it is typed.
    connect(newPass, &QLineEdit::textChanged, this, [this](const QString& text) {
        strengthLabel->setText(text.isEmpty() ? QString()
                                              : QStringLiteral("Strength: ") +
                                       QString::fromStdString(PasswordStrength::of(text.toStdString()).label()));
    });

    auto* box = new QVBoxLayout(page);
    box->addWidget(oldPass);
    box->addWidget(newPass);
    box->addWidget(strengthLabel);
    box->addWidget(newPassConfirm);
    box->addWidget(accountMessage);
    box->addWidget(passOk);
    return page;
}

std::string SettingsWindow::OldPassword() const
{
    return oldPass->text().toStdString();
}

std::string SettingsWindow::NewPassword() const
{
    return newPass->text().toStdString();
}

int SettingsWindow::CurrentTab() const
{
    return tabs->currentIndex();
}

void SettingsWindow::updateDefaultButton(int visibleTab)
{
    // Exactly one of the two buttons is default; index 0 is General and 1 is Account, in the order
    // the constructor added them.
    ok->setDefault(visibleTab == 0);
    passOk->setDefault(visibleTab == 1);
}

// Each failure returns with the dialog still open and the text kept. The checks run in order:
// mismatch, empty new password, weak password (advice shown inline), then the injected
// current-password check. The dialog is accepted only when all of them pass.
void SettingsWindow::checkPasswords()
{
    if (newPass->text() != newPassConfirm->text()) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("new passwords mistmuch"), QMessageBox::Ok);
        return;
    }
    // An empty password cannot be typed into the login dialog: changing to one would lock
    // the user out of the account and its encrypted files.
    if (CurrentTab() == 1 && newPass->text().isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("new password is empty"), QMessageBox::Ok);
        return;
    }
    // Scored just like the live label, with no known words, so the two agree: a label of Fair or
    // better passes.
    const PasswordStrength strength = PasswordStrength::of(newPass->text().toStdString());
    if (!strength.acceptable()) {
        accountMessage->setText(QString::fromStdString(strength.advice()));
        return;
    }
    // A wrong current password keeps the dialog open, with what was typed, to try again.
    if (checkCurrentPassword && !checkCurrentPassword(oldPass->text().toStdString())) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("password check"),
                        QStringLiteral(" current password is uncorrect"), QMessageBox::Ok, this);
        box.exec();
        accountMessage->setText(QStringLiteral("The current password is not correct; nothing was changed."));
        oldPass->selectAll();
        oldPass->setFocus();
        return;
    }
    // Ends exec() with Accepted; the texts stay in the lines for OldPassword() and NewPassword()
    // until the window is destroyed.
    accept();
}
