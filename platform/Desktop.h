#pragma once

#include <string>

namespace platform {

// Opens an existing file with the desktop's default application for its type.
bool openWithDefaultApplication(const std::string& path);

// Opens an http or https address in the default browser.
bool openUrl(const std::string& url);

// Whether openUrl passes this address on: http or https (any case), no line break.
bool isWebUrl(const std::string& url);

} // namespace platform
