// Windows directories: the installation directory, i.e. the directory of the
// registered NimFileContext.dll, holds data, assets and downloads alike. It is
// the default value of HKEY_CLASSES_ROOT\CLSID\{BFD98515-...}\InprocServer32 with
// the DLL's 18-character file name removed. VELMORA_HOME, when set, replaces it
// (portable runs and tests). When the class is not registered, the directory of
// the running executable is used.
#ifdef _WIN32

#include "platform/Paths.h"
#include "platform/WindowsSupport.h"

#include <cstdlib>
#include <cwchar>

namespace platform {
namespace {

std::string withBackslash(std::string dir)
{
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/')
        dir += '\\';
    return dir;
}

std::string registeredInstallationDirectory()
{
    wchar_t keyName[260];
    std::swprintf(keyName, 260, L"CLSID\\%ls\\InprocServer32", win::kExtensionClassId);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return {};
    wchar_t value[130] = {};
    LONG bytes = sizeof value; // 260 bytes: a registered path of at most 129 characters
    const LONG status = RegQueryValueW(key, nullptr, value, &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return {};
    value[129] = L'\0';
    const size_t length = std::wcslen(value);
    if (length < win::kExtensionDllNameLength)
        return {};
    return win::toUtf8(std::wstring(value, length - win::kExtensionDllNameLength));
}

std::string installationDirectory()
{
    const wchar_t* home = _wgetenv(L"VELMORA_HOME");
    if (home && *home) {
        const std::wstring dir = home;
        CreateDirectoryW(dir.c_str(), nullptr);
        return withBackslash(win::toUtf8(dir));
    }
    const std::string registered = registeredInstallationDirectory();
    return registered.empty() ? executableDirectory() : registered;
}

} // namespace

std::string dataDirectory()
{
    return installationDirectory();
}

std::string assetDirectory()
{
    return installationDirectory();
}

std::string programAssetDirectory()
{
    return installationDirectory();
}

std::string cacheDirectory()
{
    return installationDirectory();
}

std::string executableDirectory()
{
    const std::wstring exe = win::executablePath();
    const auto slash = exe.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return {};
    return win::toUtf8(exe.substr(0, slash + 1));
}

std::string joinPath(const std::string& dirWithSeparator, const std::string& name)
{
    if (dirWithSeparator.empty() || dirWithSeparator.back() == '\\' || dirWithSeparator.back() == '/')
        return dirWithSeparator + name;
    return dirWithSeparator + '\\' + name;
}

char pathSeparator()
{
    return '\\';
}

// The Windows segment keeps the configured name.
std::string dataDirectoryTag()
{
    return {};
}

} // namespace platform

#endif
