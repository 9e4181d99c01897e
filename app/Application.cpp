#include "app/Application.h"

#include "config/InstallationDirectory.h"
#include "config/SettingsFile.h"

namespace {

std::string settingsPath()
{
    return InstallationDirectory() + "settings.dat";
}

} // namespace

Application::Application()
{
    LoadSettings();
}

Application::~Application() = default;

void Application::LoadSettings()
{
    loadSettingsFile(m_settings, settingsPath());
}

void Application::SaveSettings()
{
    saveSettingsFile(m_settings, settingsPath());
}
