// Windows files: UTF-8 paths converted to UTF-16. Atomic replacement writes a
// uniquely named temporary file next to the target, flushes it, and moves it over
// the target with MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
// The file's access rights come from its directory; ownerOnly adds nothing here.
#ifdef _WIN32

#include "platform/Files.h"
#include "platform/WindowsSupport.h"

#include <atomic>

namespace platform {

std::optional<std::string> readFile(const std::string& path)
{
    const HANDLE file =
        CreateFileW(win::toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            CloseHandle(file);
            return std::nullopt;
        }
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    CloseHandle(file);
    return content;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, bool /*ownerOnly*/)
{
    if (path.empty() || path.back() == '\\' || path.back() == '/')
        return false;
    static std::atomic<unsigned> counter{0};
    const std::wstring target = win::toWide(path);
    const std::wstring temp =
        target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
    const HANDLE file =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        ok = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileW(temp.c_str());
    return ok;
}

bool fileExists(const std::string& path)
{
    return GetFileAttributesW(win::toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace platform

#endif
