#pragma once

#include "config/Settings.h"

#include <QDialog>

#include <string>

class Clickable;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

// The dialog behind the tray's Settings item. The General tab edits a private copy of the
// preferences; the Account tab collects the texts for a password change. The window itself
// saves and sends nothing: the controller reads CurrentTab(), EditedSettings(), OldPassword()
// and NewPassword() after the dialog was accepted.
class SettingsWindow : public QDialog {
    Q_OBJECT

public:
    explicit SettingsWindow(const Settings& settings, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // The tab on screen (0 General, 1 Account), however it was chosen: mouse, keyboard or
    // program. It is the tab whose action the controller carries out.
    int CurrentTab() const;
    // The preferences as edited in the General tab.
    const Settings& EditedSettings() const { return m_edited; }
    // The current-password and new-password texts, UTF-8.
    std::string OldPassword() const;
    std::string NewPassword() const;

private slots:
    void checkPasswords();
    void updateDefaultButton(int visibleTab);

private:
    QWidget* buildGeneralPage();
    QWidget* buildAccountPage();

    Settings m_edited;

    QTabWidget* m_tabs = nullptr;
    Clickable* m_encryptCaption = nullptr;
    Clickable* m_decryptCaption = nullptr;
    QCheckBox* m_encryptBox = nullptr;
    QCheckBox* m_decryptBox = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QLineEdit* m_oldPass = nullptr;
    QLineEdit* m_newPass = nullptr;
    QLineEdit* m_newPassConfirm = nullptr;
    QPushButton* m_passOk = nullptr;
};
