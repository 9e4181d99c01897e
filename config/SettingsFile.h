#pragma once

#include <string>

class Settings;

// Reads settings.dat into settings. The text ends at the first NUL byte. A
// missing or unreadable file leaves the flags unchanged and returns false.
bool loadSettingsFile(Settings& settings, const std::string& path);

// Replaces settings.dat with settings.Serialize(), atomically (a temporary file
// renamed into place). False when the file could not be written.
bool saveSettingsFile(const Settings& settings, const std::string& path);
