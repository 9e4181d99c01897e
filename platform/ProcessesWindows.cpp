// Windows processes:
//   process check -> OpenProcess(0x410) + QueryFullProcessImageNameW; the image's
//                    file name must be exactly "Velmora.exe".
//   current user  -> the account's SID in string form.
//   start         -> CreateProcessW with a command line quoted by the rules that
//                    CommandLineToArgvW and the C runtime use to split it again.
#ifdef _WIN32

#include "platform/Processes.h"
#include "platform/WindowsSupport.h"

#include <sddl.h>

#include <vector>

namespace platform {
namespace {

// Quotes one argument so the receiving program's runtime sees it unchanged.
std::wstring quoteArgument(const std::wstring& arg)
{
    // An argument that is non-empty and holds no blank, tab, newline, vertical tab or quote passes
    // as it is; an empty argument is still quoted, or it would vanish when the line is split
    // again.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring quoted = L"\"";
    // Each pass takes one run of backslashes and the character after it, and the loop ends only
    // when a run reaches the end of the argument.
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            quoted.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Backslashes before a quote are doubled and one more escapes the quote itself, so
            // a\"b becomes "a\\\"b" and splits back to a\"b.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted.push_back(arg[i]);
    }
    quoted.push_back(L'"');
    return quoted;
}

} // namespace

unsigned long long currentProcessId()
{
    return GetCurrentProcessId();
}

bool isVelmoraProcess(unsigned long long pid)
{
    if (pid == 0 || pid > 0xFFFFFFFFULL)
        return false;
    const HANDLE process = OpenProcess(0x410, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return false;
    // On return size holds the count of characters written without the terminating null, so the
    // path below is built from exactly that count.
    std::vector<wchar_t> image(10240);
    DWORD size = static_cast<DWORD>(image.size());
    const BOOL ok = QueryFullProcessImageNameW(process, 0, image.data(), &size);
    CloseHandle(process);
    if (!ok)
        return false;
    const std::wstring path(image.data(), size);
    // Only the file name after the last backslash is compared, so the directory of the executable
    // does not matter.
    const auto slash = path.find_last_of(L'\\');
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    return name == L"Velmora.exe";
}

std::string currentUserId()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    // The first call only reports the needed size; when it stays 0 the result stays empty.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::string result;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        LPWSTR sid = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            result = win::toUtf8(sid);
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return result;
}

bool startProgram(const std::string& program, const std::vector<std::string>& args)
{
    if (program.empty())
        return false;
    // The program is quoted like any argument, so a path with spaces stays the first token, which
    // CreateProcessW uses to find the executable when no application name is given.
    std::wstring commandLine = quoteArgument(win::toWide(program));
    for (const auto& arg : args)
        commandLine += L" " + quoteArgument(win::toWide(arg));
    // CreateProcessW may modify the command-line buffer it gets, so a writable null-terminated
    // copy is passed.
    std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
    mutableLine.push_back(L'\0');

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    // Neither handle is needed, because the started program is not waited for; closing them does
    // not end it.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

} // namespace platform

#endif
