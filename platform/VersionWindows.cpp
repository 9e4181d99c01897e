// Windows installed version: the fixed file version of Velmora.exe in the
// directory of the DLL registered under
// HKEY_CURRENT_USER\SOFTWARE\Classes\CLSID\{BFD98515-...}\InprocServer32,
// as four decimal numbers joined by dots; "" when any step fails.
#ifdef _WIN32

#include "platform/Version.h"
#include "platform/WindowsSupport.h"

#include <vector>

namespace platform {
namespace {

// Reads the default value of the shell extension's InprocServer32 key under the current user; ""
// when it is missing or empty.
std::wstring registeredDllPath()
{
    const std::wstring keyName =
        std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + win::kExtensionClassId + L"\\InprocServer32";
    DWORD bytes = 0;
    // The first call only asks for the size in bytes, terminating null included.
    if (RegGetValueW(HKEY_CURRENT_USER, keyName.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        bytes == 0)
        return {};
    std::vector<wchar_t> value(bytes / sizeof(wchar_t) + 1);
    if (RegGetValueW(HKEY_CURRENT_USER, keyName.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
        ERROR_SUCCESS)
        return {};
    return std::wstring(value.data());
}

} // namespace

std::string installedVersion()
{
    const std::wstring dll = registeredDllPath();
    // The DLL's file name, kExtensionDllNameLength characters long, is cut from the end of its
    // path, and the executable's name is put in its place in the same directory.
    if (dll.size() < win::kExtensionDllNameLength)
        return {};
    const std::wstring exe = dll.substr(0, dll.size() - win::kExtensionDllNameLength) + L"Velmora.exe";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(exe.c_str(), 0, size, data.data()))
        return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || length == 0 || !info)
        return {};
    if (info->dwSignature != 0xFEEF04BD)
        return {};
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
        std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

} // namespace platform

#endif
