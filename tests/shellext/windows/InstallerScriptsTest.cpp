// The installation's shell registration (packaging/windows/register.cmd and
// unregister.cmd) run by Wine's cmd: the handler is attached to files, and
// opening a ".velm" file starts Velmora.exe with the double-click command.

#include "WineShell.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

using namespace wineshell;

namespace {

// The class id as text, compared with the values the scripts write under the keys below.
const wchar_t ClassIdText[] = L"{BFD98515-CD74-48A4-98E2-13D209E3EE4F}";

// The whole command sits inside an outer pair of quotes, which /s strips. This leaves the script
// path quoted, so spaces in the installation directory survive. The tests expect run to give 0 on
// success.
int runScript(const wchar_t* name)
{
    return run(L"cmd.exe /s /c \"\"" + installationDirectory() + name + L"\"\"");
}

class InstallerScripts : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        layOutInstallation();
        // The scripts are copied from the build directory next to the installed files, overwriting
        // earlier copies, so they run against this layout.
        for (const wchar_t* script : {L"register.cmd", L"unregister.cmd"})
            CopyFileW((buildDirectory() + script).c_str(), (installationDirectory() + script).c_str(), FALSE);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // Registration runs once for the suite. Each test asserts on its result first, so a failed
        // registration fails every test rather than just one.
        registerResult = runScript(L"register.cmd");
    }
    static void TearDownTestSuite()
    {
        // Unregisters again after the last test has already done so; the result is ignored.
        runScript(L"unregister.cmd");
        CoUninitialize();
    }

    static inline int registerResult = -1;
};

// The tests run in this order: registered once, used, then unregistered.

TEST_F(InstallerScripts, RegisterAttachesTheHandlerAndTheFileType)
{
    ASSERT_EQ(registerResult, 0);
    EXPECT_EQ(classesString(L"CLSID\\" + std::wstring(ClassIdText) + L"\\InprocServer32", nullptr), installedDll());
    EXPECT_EQ(classesString(L"*\\shellex\\ContextMenuHandlers\\NimFileContext", nullptr), std::wstring(ClassIdText));
    EXPECT_EQ(classesString(L".velm", nullptr), std::wstring(L"Velmora.EncryptedFile"));
    EXPECT_EQ(classesString(L"Velmora.EncryptedFile\\shell\\open\\command", nullptr),
              L"\"" + installationDirectory() + L"Velmora.exe\" --double-click -f \"%1\"");
}

TEST_F(InstallerScripts, OpeningAVelmFileStartsVelmoraWithDoubleClick)
{
    ASSERT_EQ(registerResult, 0);
    // The name has spaces, an ampersand and a non-ASCII letter, which exercises the quoting of %1
    // in the open command.
    const std::wstring file = makeFile(L"shared report \u00E9 & co.pdf.AAAAAAAAAAAA.velm");
    clearLaunchRecord();
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32.
    ASSERT_GT(result, 32);
    const auto record = takeLaunchRecord(15000);
    ASSERT_TRUE(record.has_value()) << "Velmora.exe was not started";
    ASSERT_GE(record->size(), 3u);
    // The first three recorded entries are skipped; the rest are the arguments as split.
    EXPECT_EQ(std::vector<std::wstring>(record->begin() + 3, record->end()),
              (std::vector<std::wstring>{L"--double-click", L"-f", file}))
        << narrow((*record)[0]);
}

TEST_F(InstallerScripts, UnregisterRemovesEverything)
{
    ASSERT_EQ(registerResult, 0);
    // This test must run last because it unregisters, so any later test would find nothing
    // registered.
    ASSERT_EQ(runScript(L"unregister.cmd"), 0);
    EXPECT_FALSE(classesKeyExists(L"CLSID\\" + std::wstring(ClassIdText)));
    EXPECT_FALSE(classesKeyExists(L"*\\shellex\\ContextMenuHandlers\\NimFileContext"));
    EXPECT_FALSE(classesKeyExists(L".velm"));
    EXPECT_FALSE(classesKeyExists(L"Velmora.EncryptedFile"));
}

} // namespace
