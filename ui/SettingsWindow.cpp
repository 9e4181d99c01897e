#include "ui/SettingsWindow.h"

#include "ui/Assets.h"
#include "ui/Clickable.h"
#include "ui/EventFilter.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QLineEdit* makePasswordLine(QWidget* parent, const char* objectName, const QString& placeholder)
{
    auto* line = new QLineEdit(parent);
    line->setObjectName(QLatin1String(objectName));
    line->setPlaceholderText(placeholder);
    line->setEchoMode(QLineEdit::Password);
    return line;
}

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
    , m_edited(settings)
{
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("SettingsWindow_tabWidget"));
    m_tabs->addTab(buildGeneralPage(), QStringLiteral("General"));
    m_tabs->addTab(buildAccountPage(), QStringLiteral("Account"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);

    connect(m_passOk, SIGNAL(clicked()), this, SLOT(checkPasswords()));
    connect(m_ok, SIGNAL(clicked()), this, SLOT(accept()));
    connect(m_cancel, SIGNAL(clicked()), this, SLOT(reject()));
    connect(m_encryptCaption, SIGNAL(clicked()), m_encryptBox, SLOT(toggle()));
    connect(m_decryptCaption, SIGNAL(clicked()), m_decryptBox, SLOT(toggle()));
    connect(m_decryptBox, SIGNAL(stateChanged(int)), &m_edited, SLOT(SetDeleteAfterDecrypt(int)));
    connect(m_encryptBox, SIGNAL(stateChanged(int)), &m_edited, SLOT(SetDeleteAfterEncryp(int)));
    // Enter presses the button of the page on screen.
    connect(m_tabs, SIGNAL(currentChanged(int)), this, SLOT(updateDefaultButton(int)));

    m_encryptBox->setChecked(m_edited.DeleteAfterEncrypt());
    m_decryptBox->setChecked(m_edited.DeleteAfterDecrypt());

    setObjectName(QStringLiteral("SettingsWindow"));
    auto* filter = new EventFilter(this);
    installEventFilter(filter);
    setWindowIcon(Assets::windowIcon());
    updateDefaultButton(m_tabs->currentIndex());
}

SettingsWindow::~SettingsWindow()
{
    // Do not leave the typed passwords in freed memory longer than needed.
    for (QLineEdit* line : {m_oldPass, m_newPass, m_newPassConfirm})
        line->clear();
}

QWidget* SettingsWindow::buildGeneralPage()
{
    auto* page = new QWidget;
    m_decryptBox = new QCheckBox(page);
    m_decryptBox->setObjectName(QStringLiteral("SettingsWindow_delAfterDecrypt"));
    m_decryptCaption = new Clickable(QStringLiteral("Delete encrypted file after decryption"), page);
    m_decryptCaption->setObjectName(QStringLiteral("SettingsWindow_delAfterDecryptLabel"));
    m_encryptBox = new QCheckBox(page);
    m_encryptBox->setObjectName(QStringLiteral("SettingsWindow_delAfterEncrypt"));
    m_encryptCaption = new Clickable(QStringLiteral("Delete original file after encryption"), page);
    m_encryptCaption->setObjectName(QStringLiteral("SettingsWindow_delAfterEncryptLabel"));
    m_ok = new QPushButton(QStringLiteral("Ok"), page);
    m_ok->setObjectName(QStringLiteral("SettingsWindow_ok"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), page);
    m_cancel->setObjectName(QStringLiteral("SettingsWindow_cancel"));

    auto* box = new QVBoxLayout(page);
    box->addLayout(leftRow(m_decryptBox, m_decryptCaption));
    box->addLayout(leftRow(m_encryptBox, m_encryptCaption));
    // The Account page is taller: keep the two rows together and the buttons at the bottom.
    box->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    box->addLayout(buttons);
    return page;
}

QWidget* SettingsWindow::buildAccountPage()
{
    auto* page = new QWidget;
    m_oldPass = makePasswordLine(page, "SettingsWindow_oldPass", QStringLiteral("current password"));
    m_newPass = makePasswordLine(page, "SettingsWindow_newPass", QStringLiteral("new password"));
    m_newPassConfirm = makePasswordLine(page, "SettingsWindow_newPassConfirm", QStringLiteral("confirm new password"));
    m_passOk = new QPushButton(QStringLiteral("Change Password"), page);
    m_passOk->setObjectName(QStringLiteral("SettingsWindow_passOk"));

    auto* box = new QVBoxLayout(page);
    box->addWidget(m_oldPass);
    box->addWidget(m_newPass);
    box->addWidget(m_newPassConfirm);
    box->addWidget(m_passOk);
    return page;
}

std::string SettingsWindow::OldPassword() const
{
    return m_oldPass->text().toStdString();
}

std::string SettingsWindow::NewPassword() const
{
    return m_newPass->text().toStdString();
}

int SettingsWindow::CurrentTab() const
{
    return m_tabs->currentIndex();
}

void SettingsWindow::updateDefaultButton(int visibleTab)
{
    m_ok->setDefault(visibleTab == 0);
    m_passOk->setDefault(visibleTab == 1);
}

void SettingsWindow::checkPasswords()
{
    if (m_newPass->text() != m_newPassConfirm->text()) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("new passwords mistmuch"), QMessageBox::Ok);
        return;
    }
    // An empty password cannot be typed into the login dialog: changing to one would lock
    // the user out of the account and its encrypted files.
    if (CurrentTab() == 1 && m_newPass->text().isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("new password is empty"), QMessageBox::Ok);
        return;
    }
    accept();
}
