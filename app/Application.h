#pragma once

#include "config/LocalConfig.h"
#include "config/Settings.h"

#include <QObject>

#include <string>

// The controller: owns every long-lived object of the program and wires the server
// client to the windows. Members are declared in construction order; they are
// destroyed in reverse.
class Application : public QObject
{
    Q_OBJECT

public:
    Application();
    ~Application() override;

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Reads settings.dat into the preferences; a missing or unreadable file keeps the defaults.
    void LoadSettings();
    // Writes the preferences to settings.dat.
    void SaveSettings();

    LocalConfig& localConfig() { return m_localConfig; }
    Settings& settings() { return m_settings; }

signals:
    void AuthenticationComplete(bool Authenticated, const std::string& message);
    void SignUpCompleate(bool SignUp, const std::string& message);
    void NetError(const std::string& message);
    void NetMessage(const std::string& message);

private:
    LocalConfig m_localConfig;
    Settings m_settings;
};
