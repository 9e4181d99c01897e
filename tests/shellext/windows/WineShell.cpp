#include "WineShell.h"

#include <stdexcept>

namespace wineshell {

const std::wstring& installationDirectory()
{
    static const std::wstring dir = L"C:\\Program Files\\Velmora \u00DCn\u00EFc\u00F8d\u00E9\\";
    return dir;
}

std::wstring installedDll()
{
    return installationDirectory() + L"NimFileContext.dll";
}

const std::wstring& filesDirectory()
{
    // The lambda runs once; CreateDirectoryW failing because the directory exists is ignored.
    static const std::wstring dir = [] {
        const std::wstring d = L"C:\\velmora-shell-test \u00E9\u4E2D\\";
        CreateDirectoryW(d.c_str(), nullptr);
        return d;
    }();
    return dir;
}

std::wstring buildDirectory()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    // Keeps the trailing backslash: a module "C:\build\tests.exe" gives "C:\build\".
    return p.substr(0, p.find_last_of(L'\\') + 1);
}

void layOutInstallation()
{
    CreateDirectoryW(L"C:\\Program Files", nullptr);
    CreateDirectoryW(installationDirectory().c_str(), nullptr);
    const std::wstring build = buildDirectory();
    if (!CopyFileW((build + L"NimFileContext.dll").c_str(), installedDll().c_str(), FALSE))
        throw std::runtime_error("cannot copy NimFileContext.dll into the installation");
    if (!CopyFileW((build + L"VelmoraStandIn.exe").c_str(), (installationDirectory() + L"Velmora.exe").c_str(), FALSE))
        throw std::runtime_error("cannot copy the stand-in Velmora.exe into the installation");
}

std::wstring makeFile(const std::wstring& name)
{
    const std::wstring path = filesDirectory() + name;
    // CREATE_ALWAYS leaves an existing file empty; the path is returned even when creation fails.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return path;
}

std::wstring makeDirectory(const std::wstring& name)
{
    const std::wstring path = filesDirectory() + name;
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

std::optional<std::wstring> classesString(const std::wstring& key, const wchar_t* name)
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD bytes = 0;
    std::optional<std::wstring> result;
    // The first query, with no buffer, only reports the size in bytes, which includes the
    // terminating null.
    if (RegQueryValueExW(h, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ) {
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &bytes) == ERROR_SUCCESS) {
            value.resize(bytes / sizeof(wchar_t));
            // The stored size counts the terminating null.
            if (!value.empty() && value.back() == L'\0')
                value.pop_back();
            else
                value += L"<missing terminator>";
            result = value;
        }
    }
    RegCloseKey(h);
    return result;
}

bool classesKeyExists(const std::wstring& key)
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return false;
    RegCloseKey(h);
    return true;
}

int run(const std::wstring& commandLine)
{
    // CreateProcessW may write into its command-line buffer, so it gets a mutable copy.
    std::wstring cmd = commandLine;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    // If the child outlives 60 seconds, GetExitCodeProcess reports STILL_ACTIVE instead of a real
    // exit code.
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code);
}

void clearLaunchRecord()
{
    DeleteFileW((installationDirectory() + L"launch-record.txt").c_str());
}

std::optional<std::vector<std::wstring>> takeLaunchRecord(DWORD timeoutMs)
{
    const std::wstring path = installationDirectory() + L"launch-record.txt";
    const DWORD start = GetTickCount();
    for (;;) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            std::wstring text(GetFileSize(h, nullptr) / sizeof(wchar_t), L'\0');
            DWORD read = 0;
            ReadFile(h, &text[0], static_cast<DWORD>(text.size() * sizeof(wchar_t)), &read, nullptr);
            CloseHandle(h);
            DeleteFileW(path.c_str());
            std::vector<std::wstring> lines;
            size_t from = 0;
            for (size_t nl; (nl = text.find(L'\n', from)) != std::wstring::npos; from = nl + 1)
                lines.push_back(text.substr(from, nl - from));
            // The text after the last newline is always added, so n newlines give n+1 lines.
            lines.push_back(text.substr(from));
            return lines;
        }
        // Unsigned subtraction keeps the elapsed time right across a GetTickCount wraparound;
        // retries every 50 ms.
        if (GetTickCount() - start > timeoutMs)
            return std::nullopt;
        Sleep(50);
    }
}

std::string narrow(const std::wstring& text)
{
    // Returns early so no zero-length conversion is requested; the first call measures the UTF-8
    // size, the second fills it.
    if (text.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

} // namespace wineshell
