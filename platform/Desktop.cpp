/*
 * Decides whether openUrl may pass on an address: the scheme is checked case-insensitively on the
 * first eight characters, and a carriage return or line feed anywhere rejects it.
 */
#include "platform/Desktop.h"

#include <algorithm>
#include <cctype>

namespace platform {

bool isWebUrl(const std::string& url)
{
    std::string lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool web = lower.rfind("https://", 0) == 0 || lower.rfind("http://", 0) == 0;
    return web && url.find_first_of("\r\n") == std::string::npos;
}

} // namespace platform
