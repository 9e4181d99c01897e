#pragma once

#include <string>

namespace platform {

// Directory of the user's files (localconfig.ini, settings.dat, delayedRequests).
// Ends with the path separator. Created on first use when it does not exist.
std::string dataDirectory();

// Directory of the read-only assets (blue.css, media/, VERSION). Ends with the separator.
std::string assetDirectory();
// The assets installed with the program, found from its own location whatever VELMORA_HOME
// says: where a portable data directory lacks an asset, it is taken from here.
std::string programAssetDirectory();

// Directory for downloads such as installers. Ends with the separator.
std::string cacheDirectory();

// Directory of the running executable. Ends with the separator; "" when unknown.
std::string executableDirectory();

// dir + name. A separator is added only when dir is non-empty and lacks one.
// Linux uses "/" only: a backslash is an ordinary file-name character there.
std::string joinPath(const std::string& dirWithSeparator, const std::string& name);

// The platform's path separator.
char pathSeparator();

// "" normally; "_" and 16 hex digits naming the directory when VELMORA_HOME selects one
// (portable installations, tests). Programs with different data directories keep separate
// single-instance channels, so a test run never reaches the user's running Velmora.
std::string dataDirectoryTag();

} // namespace platform
