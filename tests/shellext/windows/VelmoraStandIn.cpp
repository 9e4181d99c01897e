// Stands in for Velmora.exe in the Wine tests: records how it was started (the
// raw command line, the working directory and the split arguments) in
// "launch-record.txt" next to itself, as UTF-16 lines, then exits.

#include <windows.h>
#include <shellapi.h>

#include <string>

int main()
{
    wchar_t self[32768];
    const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
    if (n == 0 || n >= 32768)
        return 1;
    std::wstring dir(self, n);
    dir.erase(dir.find_last_of(L'\\') + 1);

    std::wstring record = GetCommandLineW();
    record += L'\n';
    wchar_t cwd[32768];
    const DWORD c = GetCurrentDirectoryW(32768, cwd);
    record.append(cwd, c < 32768 ? c : 0);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 0; argv != nullptr && i < argc; ++i) {
        record += L'\n';
        record += argv[i];
    }
    LocalFree(argv);

    // Written under another name and renamed, so a reader never sees half of it.
    const std::wstring part = dir + L"launch-record.part";
    const std::wstring done = dir + L"launch-record.txt";
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    DWORD written = 0;
    const BOOL ok =
        WriteFile(file, record.data(), static_cast<DWORD>(record.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
    if (!ok || !MoveFileExW(part.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING))
        return 3;
    return 0;
}
