/*
 * Windows helpers for the platform sources: UTF-8 and UTF-16 conversion with the Win32 code-page
 * functions, each of which first measures the output and then fills a buffer of exactly that size,
 * and the path of the running executable, read into a buffer that grows until the path fits. Empty
 * input or a failed conversion gives an empty string.
 */
#ifdef _WIN32

#include "platform/WindowsSupport.h"

#include <vector>

namespace platform {
namespace win {

const wchar_t* const kExtensionClassId = L"{BFD98515-CD74-48A4-98E2-13D209E3EE4F}";

std::wstring toWide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], size);
    return wide;
}

std::string toUtf8(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], size, nullptr, nullptr);
    return utf8;
}

std::wstring executablePath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        // GetModuleFileNameW returns the buffer size when it had to truncate, so only a count
        // below the size is a whole path; otherwise the buffer doubles, e.g. 260, 520, 1040.
        if (n < buffer.size())
            return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace win
} // namespace platform

#endif
