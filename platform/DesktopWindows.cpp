// Windows desktop: ShellExecuteW with no owner window, no parameters and no
// directory, SW_SHOW; the default verb for files, "open" for web addresses.
#ifdef _WIN32

#include "platform/Desktop.h"
#include "platform/WindowsSupport.h"

#include <shellapi.h>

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
    if (!isWebUrl(url))
        return false;
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", win::toWide(url).c_str(), nullptr, nullptr, SW_SHOW);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

} // namespace platform

#endif
