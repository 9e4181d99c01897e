/*
 * Loads and saves the Settings flags as a text file; loading succeeds for any readable file, even
 * one holding no recognized key.
 */
#include "config/SettingsFile.h"

#include "config/Settings.h"
#include "platform/Files.h"

bool loadSettingsFile(Settings& settings, const std::string& path)
{
    auto text = platform::readFile(path);
    if (!text)
        return false;
    const auto nul = text->find('\0');
    if (nul != std::string::npos)
        text->resize(nul);
    settings.Deserialize(*text);
    return true;
}

bool saveSettingsFile(const Settings& settings, const std::string& path)
{
    return platform::writeFileAtomically(path, settings.Serialize(), false);
}
