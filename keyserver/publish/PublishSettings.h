#pragma once

#include "keyserver/storage/StorageSettings.h"

#include <string>

// What the publisher and the version answer read: the installers' directory, the configured
// Windows version, and the storage settings (the published record is kept beside the database).
struct PublishSettings : StorageSettings {
    std::string downloadDirectory;
    std::string windowsVersion = "invalid_version";
    std::string windowsLink = "VelmoraInstaller.exe";
};
