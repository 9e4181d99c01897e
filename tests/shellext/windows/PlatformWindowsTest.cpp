// The Windows platform layer and the shared configuration code, run under Wine
// the way NimFileContext.dll and Velmora.exe use them: the installation
// directory from the class registration, DPAPI, the protected localconfig.ini,
// the process check, program start and the installed version.

#include "WineShell.h"

#include "config/InstallationDirectory.h"
#include "config/LocalConfig.h"
#include "platform/DataProtection.h"
#include "platform/Processes.h"
#include "platform/Version.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using namespace wineshell;

namespace {

// The per-class key and its InprocServer32 subkey; the test code derives both the registered DLL
// path and its per-user copy from these.
const wchar_t ServerKey[] = L"CLSID\\{BFD98515-CD74-48A4-98E2-13D209E3EE4F}\\InprocServer32";
const wchar_t ClassKey[] = L"CLSID\\{BFD98515-CD74-48A4-98E2-13D209E3EE4F}";

// Writes the default value of InprocServer32 under HKEY_CLASSES_ROOT. The byte count includes the
// terminating null, so a 23-character path is stored as 48 bytes.
void registerPath(const std::wstring& dllPath)
{
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, ServerKey, nullptr, REG_SZ, dllPath.c_str(),
                              static_cast<DWORD>((dllPath.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// Byte I/O on wide paths (the C++ streams take narrow paths in the ANSI code page).
std::string readWholeFile(const std::wstring& path)
{
    // An unopenable file yields an empty string, the same as an empty file, so callers assert
    // non-empty when the file must exist.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes(GetFileSize(h, nullptr), '\0');
    DWORD read = 0;
    ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(h);
    // Trims the buffer to the bytes actually read if ReadFile returns fewer than the size
    // reported.
    bytes.resize(read);
    return bytes;
}

void writeWholeFile(const std::wstring& path, const std::string& bytes)
{
    // CREATE_ALWAYS truncates an existing file, so the bytes given replace the whole content.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

void unregister()
{
    // Removes the class key with its subkeys; the result is ignored, so calling it when nothing is
    // registered is harmless.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey);
}

class Platform : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        _wputenv(L"VELMORA_HOME=");
        layOutInstallation();
    }
    // Every test ends with no VELMORA_HOME and no class registration, so no test depends on what
    // an earlier one left behind.
    void TearDown() override
    {
        _wputenv(L"VELMORA_HOME=");
        unregister();
    }
};

// ---- Installation directory --------------------------------------------------

TEST_F(Platform, InstallationDirectoryIsTheRegisteredDllsDirectory)
{
    registerPath(installedDll());
    EXPECT_EQ(InstallationDirectory(), narrow(installationDirectory()));
}

TEST_F(Platform, InstallationDirectoryEdgeLengths)
{
    // Row widths: 3 for "C:\", 1 for the backslash before the name and 18 for
    // "NimFileContext.dll", so 107 x's make a 129-character path and 108 make 130.
    const std::string fallback = narrow(buildDirectory()); // the running program's directory
    struct Row {
        std::wstring registered;
        std::string expected;
    };
    const std::wstring name = L"NimFileContext.dll";
    const Row rows[] = {
        {L"C:\\a\\" + name, "C:\\a\\"}, // 23 characters
        {L"C:\\" + std::wstring(129 - 3 - 1 - 18, L'x') + L"\\" + name, // 129: the longest kept
         "C:\\" + std::string(129 - 3 - 1 - 18, 'x') + "\\"},
        {L"C:\\" + std::wstring(130 - 3 - 1 - 18, L'x') + L"\\" + name, fallback}, // too long to read
        {L"short.dll", fallback}, // shorter than the name
    };
    for (const auto& r : rows) {
        // Each row overwrites the previous registration in place; the message names the path that
        // failed.
        registerPath(r.registered);
        EXPECT_EQ(InstallationDirectory(), r.expected) << narrow(r.registered);
    }
    unregister();
    EXPECT_EQ(InstallationDirectory(), fallback);
}

TEST_F(Platform, VelmoraHomeReplacesTheRegistration)
{
    registerPath(installedDll());
    const std::wstring home = filesDirectory() + L"home \u00E9";
    // The override is given without a trailing backslash and the result is expected with one,
    // while the registration set above is ignored.
    _wputenv((L"VELMORA_HOME=" + home).c_str());
    EXPECT_EQ(InstallationDirectory(), narrow(home) + "\\");
}

// ---- Data protection and localconfig.ini ------------------------------------

TEST_F(Platform, ProtectedDataRoundTripsAndRejectsDamage)
{
    // The binary sample is built with an explicit length of 14 so its leading NUL and the bytes
    // after it are kept.
    const std::string samples[] = {std::string(), std::string("[users]\ncount = 0\n"),
                                   std::string("\0\x01\xff binary \xc3\xa9", 14), std::string(100000, 'z')};
    for (const auto& plain : samples) {
        const auto blob = platform::protectData(plain);
        ASSERT_TRUE(blob.has_value());
        // find on an empty sample would return 0, not npos, so only samples longer than 8 bytes
        // are searched for in the blob.
        if (plain.size() > 8) {
            EXPECT_EQ(blob->find(plain), std::string::npos);
        }
        EXPECT_EQ(platform::unprotectData(*blob), plain);
    }
    // Four damaged inputs must all be rejected: one bit flipped five bytes from the end, the first
    // half only, arbitrary text and an empty string.
    auto blob = platform::protectData("secret password");
    ASSERT_TRUE(blob.has_value());
    (*blob)[blob->size() - 5] ^= 0x40;
    EXPECT_FALSE(platform::unprotectData(*blob).has_value());
    EXPECT_FALSE(platform::unprotectData(blob->substr(0, blob->size() / 2)).has_value());
    EXPECT_FALSE(platform::unprotectData("not a protected blob").has_value());
    EXPECT_FALSE(platform::unprotectData(std::string()).has_value());
}

TEST_F(Platform, LocalConfigIsKeptProtectedAcrossRuns)
{
    const std::string path = narrow(filesDirectory()) + "localconfig.ini";
    // Starts without a file so the first LocalConfig sees the defaults.
    DeleteFileW((filesDirectory() + L"localconfig.ini").c_str());
    {
        LocalConfig config(path);
        EXPECT_EQ(config.SharedMemSize(), 10240); // defaults when the file is missing
        EXPECT_TRUE(config.RememberUser("\u00e9l\u00e8ve@example.org", "p\u00e4ss w0rd"));
    }
    // Read after the first LocalConfig is destroyed, so whatever it writes is on disk. Neither the
    // password nor the section header may appear in plain text.
    const std::string onDisk = readWholeFile(filesDirectory() + L"localconfig.ini");
    ASSERT_FALSE(onDisk.empty());
    EXPECT_EQ(onDisk.find("p\u00e4ss w0rd"), std::string::npos);
    EXPECT_EQ(onDisk.find("[users]"), std::string::npos);
    {
        // A second instance on the same path must recover the remembered user and password.
        LocalConfig config(path);
        EXPECT_EQ(config.LastUser(),
                  std::make_pair(std::string("\u00e9l\u00e8ve@example.org"), std::string("p\u00e4ss w0rd")));
        EXPECT_EQ(config.Users().size(), 1u);
    }

    // A damaged file falls back to the defaults.
    writeWholeFile(filesDirectory() + L"localconfig.ini", "garbage");
    LocalConfig config(path);
    EXPECT_TRUE(config.Users().empty());
    EXPECT_EQ(config.SharedMemName(), "_ynpimlrchugknkertnjk_xyw_wdevyv_frd");
}

// ---- Processes ---------------------------------------------------------------

TEST_F(Platform, ProcessCheckKnowsVelmoraByItsImageName)
{
    // Neither this test program, process id 0, nor a value above the 32-bit range of a Windows
    // process id counts as Velmora.
    EXPECT_FALSE(platform::isVelmoraProcess(platform::currentProcessId())); // this test program
    EXPECT_FALSE(platform::isVelmoraProcess(0));
    EXPECT_FALSE(platform::isVelmoraProcess(0x100000000ULL));

    // Quoted because the installation path contains spaces.
    std::wstring cmd = L"\"" + installationDirectory() + L"Velmora.exe\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(
        CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi));
    EXPECT_TRUE(platform::isVelmoraProcess(pi.dwProcessId));
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST_F(Platform, StartedProgramGetsEachArgumentWhole)
{
    const std::vector<std::string> args = {"--encrypt",  "-f", "C:\\dir with space\\a \"quoted\" name.txt",
                                           "trailing\\", "",   "%PATH% & ^ |"};
    // Removes any earlier record so the one taken afterwards comes from this start.
    clearLaunchRecord();
    ASSERT_TRUE(platform::startProgram(narrow(installationDirectory()) + "Velmora.exe", args));
    const auto record = takeLaunchRecord(15000);
    ASSERT_TRUE(record.has_value());
    // The record holds the raw command line, the working directory and argv[0] before the
    // arguments, hence the offset of 3.
    ASSERT_EQ(record->size(), 3 + args.size()) << narrow((*record)[0]);
    for (size_t i = 0; i < args.size(); ++i)
        EXPECT_EQ(narrow((*record)[3 + i]), args[i]);
}

TEST_F(Platform, InstalledVersionComesFromVelmoraExe)
{
    const std::wstring userKey = std::wstring(L"SOFTWARE\\Classes\\") + ServerKey;
    const std::wstring dll = installedDll();
    // Registered under HKEY_CURRENT_USER\SOFTWARE\Classes, which HKEY_CLASSES_ROOT merges in, so
    // the lookup must find it through that view.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, userKey.c_str(), nullptr, REG_SZ, dll.c_str(),
                              static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    EXPECT_EQ(platform::installedVersion(), "1.2.0.4");
    // This test removes the per-user key itself, since TearDown only deletes through
    // HKEY_CLASSES_ROOT. Without a registration the version is an empty string.
    RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(L"SOFTWARE\\Classes\\") + ClassKey).c_str());
    EXPECT_EQ(platform::installedVersion(), "");
}

} // namespace
