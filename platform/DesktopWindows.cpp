// Windows desktop: ShellExecuteW with no owner window, no parameters and no
// directory, SW_SHOW; the default verb for files, "open" for web addresses.
#ifdef _WIN32

#include "platform/Desktop.h"
#include "platform/WindowsSupport.h"

#include <shellapi.h>

#include <algorithm>
#include <cctype>

namespace platform {

bool openWithDefaultApplication(const std::string& path)
{
    if (path.empty())
        return false;
    const HINSTANCE result = ShellExecuteW(nullptr, nullptr, win::toWide(path).c_str(), nullptr, nullptr, SW_SHOW);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

bool openUrl(const std::string& url)
{
    std::string lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool web = lower.rfind("https://", 0) == 0 || lower.rfind("http://", 0) == 0;
    if (!web || url.find_first_of("\r\n") != std::string::npos)
        return false;
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", win::toWide(url).c_str(), nullptr, nullptr, SW_SHOW);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace platform

#endif
