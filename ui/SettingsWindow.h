#pragma once

#include "config/Settings.h"

#include <QDialog>

#include <functional>
#include <string>

class Clickable;
class QCheckBox;
class QLabel;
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
    const Settings& EditedSettings() const { return edited; }
    // The current-password and new-password texts, UTF-8.
    std::string OldPassword() const;
    std::string NewPassword() const;
    // Asked before a password change is accepted: whether the current password is right.
    // Without it the dialog accepts any.
    std::function<bool(const std::string& currentPassword)> checkCurrentPassword;

private slots:
    void checkPasswords();
    void updateDefaultButton(int visibleTab);

private:
    QWidget* buildGeneralPage();
    QWidget* buildAccountPage();

    Settings edited;

    QTabWidget* tabs = nullptr;
    Clickable* encryptCaption = nullptr;
    Clickable* decryptCaption = nullptr;
    QCheckBox* encryptBox = nullptr;
    QCheckBox* decryptBox = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QLineEdit* oldPass = nullptr;
    QLineEdit* newPass = nullptr;
    QLineEdit* newPassConfirm = nullptr;
    QPushButton* passOk = nullptr;
    QLabel* strengthLabel = nullptr;
    QLabel* accountMessage = nullptr;
};
