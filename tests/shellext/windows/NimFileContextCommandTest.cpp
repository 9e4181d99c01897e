// Plays the Windows shell against the built NimFileContext.dll under Wine: the
// command strings of the menu items, and the command lines a stand-in
// Velmora.exe receives from an installation directory with non-ASCII characters.
// The installation is laid out by the environment in NimFileContextTest.cpp.

#include "NimFileContextShell.h"
#include "WineShell.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <strsafe.h>

#include <cstring>
#include <string>
#include <vector>

using namespace wineshell;

namespace {

// ---- Command strings ---------------------------------------------------------

TEST(CommandString, HelpTextsForEveryTypeWithinTheBuffer)
{
    // One ordinary file is enough, because the texts depend only on the offset.
    Handler h({makeFile(L"help.txt")});
    // Indexed by offset minus one. Each text serves as both the help text and the verb.
    const char* texts[] = {"nim encrytp command", "nim decrypt command", "nim garant new access command",
                           "nim go to portal command", "nim banch encrypt files"};
    for (UINT offset = 1; offset <= 5; ++offset) {
        const std::string text = texts[offset - 1];
        // Widening byte by byte is correct here because every text is ASCII.
        const std::wstring wide(text.begin(), text.end());
        for (UINT type : {GCS_HELPTEXTW, GCS_VERBW}) {
            wchar_t buffer[64];
            // The buffer is prefilled with '#', so a missing terminator or a stray write shows up
            // in the comparison.
            std::fill(std::begin(buffer), std::end(buffer), L'#');
            // The wide types still take a CHAR* buffer, with the size counted in wchar_t units.
            EXPECT_EQ(h.menu->GetCommandString(offset, type, nullptr, reinterpret_cast<CHAR*>(buffer), 64), S_OK);
            EXPECT_EQ(std::wstring(buffer), wide);
        }
        for (UINT type : {GCS_HELPTEXTA, GCS_VERBA}) {
            char buffer[64];
            std::memset(buffer, '#', sizeof buffer);
            EXPECT_EQ(h.menu->GetCommandString(offset, type, nullptr, buffer, 64), S_OK);
            EXPECT_EQ(std::string(buffer), text);
        }
        // Validation without a buffer checks only the offset and succeeds.
        for (UINT type : {GCS_VALIDATEA, GCS_VALIDATEW})
            EXPECT_EQ(h.menu->GetCommandString(offset, type, nullptr, nullptr, 0), S_OK);
        // Validation with a buffer: still S_OK, the text cut to the buffer's size.
        char small[8];
        std::memset(small, '#', sizeof small);
        EXPECT_EQ(h.menu->GetCommandString(offset, GCS_VALIDATEA, nullptr, small, 4), S_OK);
        EXPECT_EQ(std::string(small), text.substr(0, 3));
        // A size of 4 holds three characters plus the terminator at index 3, so index 4 must keep
        // its guard.
        EXPECT_EQ(small[4], '#');
        wchar_t wideSmall[8];
        std::fill(std::begin(wideSmall), std::end(wideSmall), L'#');
        EXPECT_EQ(h.menu->GetCommandString(offset, GCS_VALIDATEW, nullptr, reinterpret_cast<CHAR*>(wideSmall), 4),
                  S_OK);
        EXPECT_EQ(std::wstring(wideSmall), wide.substr(0, 3));
        EXPECT_EQ(wideSmall[4], L'#');
    }
}

TEST(CommandString, SmallBuffersAreCutTerminatedAndNeverOverrun)
{
    Handler h({makeFile(L"help.txt")});
    // Help text 1 has 19 characters, so even a size of 19 leaves no room for the terminator. A
    // size of 1 holds only the terminator.
    for (UINT cch : {1u, 4u, 19u}) {
        // ANSI: cch bytes followed by guard bytes that must stay untouched.
        char narrowBuffer[32];
        std::memset(narrowBuffer, '#', sizeof narrowBuffer);
        // The call fails with the strsafe code, yet it still writes the cut, terminated text.
        EXPECT_EQ(h.menu->GetCommandString(1, GCS_HELPTEXTA, nullptr, narrowBuffer, cch),
                  STRSAFE_E_INSUFFICIENT_BUFFER);
        EXPECT_EQ(std::string(narrowBuffer), std::string("nim encrytp command").substr(0, cch - 1));
        // Every byte from index cch onward is a guard that the call must not touch.
        for (size_t i = cch; i < sizeof narrowBuffer; ++i)
            ASSERT_EQ(narrowBuffer[i], '#') << "byte " << i << " written with cchMax " << cch;

        wchar_t wideBuffer[32];
        std::fill(std::begin(wideBuffer), std::end(wideBuffer), L'#');
        EXPECT_EQ(h.menu->GetCommandString(1, GCS_HELPTEXTW, nullptr, reinterpret_cast<CHAR*>(wideBuffer), cch),
                  STRSAFE_E_INSUFFICIENT_BUFFER);
        EXPECT_EQ(std::wstring(wideBuffer), std::wstring(L"nim encrytp command").substr(0, cch - 1));
        // For the wide buffer, the guard check counts characters rather than bytes.
        for (size_t i = cch; i < 32; ++i)
            ASSERT_EQ(wideBuffer[i], L'#') << "character " << i << " written with cchMax " << cch;
    }
    // Exactly the text and its terminator fits.
    char exact[20];
    // 20 is the 19 characters plus the terminator.
    EXPECT_EQ(h.menu->GetCommandString(1, GCS_HELPTEXTA, nullptr, exact, 20), S_OK);
    EXPECT_STREQ(exact, "nim encrytp command");

    // A zero-sized or missing buffer is refused without writing.
    char untouched = '#';
    EXPECT_TRUE(FAILED(h.menu->GetCommandString(1, GCS_HELPTEXTA, nullptr, &untouched, 0)));
    EXPECT_EQ(untouched, '#');
    // A null buffer is refused even when the size is nonzero.
    EXPECT_TRUE(FAILED(h.menu->GetCommandString(1, GCS_HELPTEXTW, nullptr, nullptr, 10)));
}

TEST(CommandString, UnknownOffsetsAreInvalid)
{
    Handler h({makeFile(L"help.txt")});
    // Valid offsets are 1 to 5. Here 0, 6 and a value wider than 16 bits must all be rejected.
    for (UINT_PTR offset : {UINT_PTR{0}, UINT_PTR{6}, UINT_PTR{0x10001}}) {
        char buffer[8] = "#######";
        // The buffer must be left as it was when the call is rejected.
        EXPECT_EQ(h.menu->GetCommandString(offset, GCS_HELPTEXTA, nullptr, buffer, 8), E_INVALIDARG);
        EXPECT_STREQ(buffer, "#######");
        EXPECT_EQ(h.menu->GetCommandString(offset, GCS_VALIDATEW, nullptr, nullptr, 0), E_INVALIDARG);
    }
}

// ---- Starting Velmora --------------------------------------------------------

// The arguments after the program path, as the stand-in split them.
std::vector<std::wstring> argumentsOf(const std::vector<std::wstring>& record)
{
    // The first three recorded entries are the command line, the working directory and the program
    // path, as the checks in the invoke test show. Anything after them is an argument.
    return record.size() > 3 ? std::vector<std::wstring>(record.begin() + 3, record.end())
                             : std::vector<std::wstring>();
}

bool endsWith(const std::wstring& text, const std::wstring& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// One menu command and the selection it is invoked on.
struct InvokeCase {
    const char* name;
    std::vector<std::wstring> files;
    UINT offset;
    // The option name that follows the leading -- on the command line.
    std::wstring word;
    std::vector<size_t> named; // indexes into files joined as the path argument
};

void PrintTo(const InvokeCase& c, std::ostream* os)
{
    *os << c.name;
}

class HandlerInvoke : public ::testing::TestWithParam<InvokeCase> { };

TEST_P(HandlerInvoke, StartsVelmoraFromTheInstallation)
{
    const auto& c = GetParam();
    std::vector<std::wstring> paths;
    for (const auto& f : c.files)
        paths.push_back(endsWith(f, L"\\") ? makeDirectory(f.substr(0, f.size() - 1)) : makeFile(f));
    Handler h(paths);
    ASSERT_EQ(h.initResult, S_OK);
    clearLaunchRecord();
    // invoke passes the offset itself as the verb pointer, the form the shell uses for a menu
    // identifier.
    ASSERT_EQ(h.invoke(c.offset), S_OK);

    std::wstring path;
    for (size_t i : c.named)
        path += (path.empty() ? L"" : L",,,:::,,,") + paths[i];
    const auto record = takeLaunchRecord(15000);
    ASSERT_TRUE(record.has_value()) << "Velmora.exe was not started";
    EXPECT_EQ(argumentsOf(*record), (std::vector<std::wstring>{L"--" + c.word, L"-f", path})) << narrow((*record)[0]);
    // The exact parameter text follows the program path.
    const std::wstring params = (c.offset == 5 ? L"--" : L" --") + c.word + L"  -f \"" + path + L"\"";
    EXPECT_TRUE(endsWith((*record)[0], params)) << narrow((*record)[0]);
    // Started from the installation directory.
    EXPECT_EQ((*record)[1] + L"\\", installationDirectory()) << narrow((*record)[1]);
    EXPECT_TRUE(endsWith((*record)[2], L"\\Velmora.exe")) << narrow((*record)[2]);
}

// In test output, each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(
    Commands, HandlerInvoke,
    ::testing::Values(InvokeCase{"Encrypt", {L"r\u00E9sum\u00E9 & co (1).docx"}, 1, L"encrypt", {0}},
                      InvokeCase{"Decrypt", {L"photo.jpg.AAAAAAAAAAAA.velm"}, 2, L"decrypt", {0}},
                      InvokeCase{"GrantNewAccess", {L"photo.jpg.AAAAAAAAAAAA.velm"}, 3, L"manag-access", {0}},
                      InvokeCase{"GoToPortal", {L"photo.jpg.AAAAAAAAAAAA.velm"}, 4, L"go-to-ptoral", {0}},
                      InvokeCase{"EncryptSelected",
                                 {L"one.txt", L"skip\\", L"two.velm", L"three %TEMP% ^.txt"},
                                 5,
                                 L"bunch-encrpt",
                                 {0, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HandlerInvokeErrors, TextVerbsAndUnknownOffsetsStartNothing)
{
    Handler h({makeFile(L"nothing.txt")});
    clearLaunchRecord();
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof info;
    // A text verb is refused; only numeric offsets name commands.
    info.lpVerb = "encrypt";
    EXPECT_EQ(h.menu->InvokeCommand(&info), E_INVALIDARG);
    EXPECT_EQ(h.invoke(0), E_INVALIDARG);
    EXPECT_EQ(h.invoke(6), E_INVALIDARG);
    // A null info pointer is refused as an invalid argument.
    EXPECT_EQ(h.menu->InvokeCommand(nullptr), E_INVALIDARG);
    // A batch command for a single file has no files to name.
    EXPECT_EQ(h.invoke(5), E_FAIL);
    // A 1500 ms wait with no launch record confirms that none of the refused calls started a
    // process.
    EXPECT_FALSE(takeLaunchRecord(1500).has_value());
}

TEST(HandlerInvokeErrors, UninitialisedHandlerStartsNothing)
{
    // Created through COM but never given a data object, so the handler has no selection.
    IContextMenu* menu = nullptr;
    ASSERT_EQ(
        CoCreateInstance(ClassId, nullptr, CLSCTX_INPROC_SERVER, IID_IContextMenu, reinterpret_cast<void**>(&menu)),
        S_OK);
    clearLaunchRecord();
    CMINVOKECOMMANDINFO info = {};
    info.cbSize = sizeof info;
    info.lpVerb = MAKEINTRESOURCEA(1);
    // Offset 1 is valid, so the failure comes from the missing initialisation.
    EXPECT_EQ(menu->InvokeCommand(&info), E_FAIL);
    EXPECT_FALSE(takeLaunchRecord(1000).has_value());
    menu->Release();
}

TEST(HandlerInvokeErrors, LongPathsAreNeverCut)
{
    // Longer than the classic 260-character limit: the whole path is passed on,
    // never a truncated name of some other file.
    std::wstring path = filesDirectory();
    // Nine-character segments are appended until the path passes 300 characters, well beyond 260.
    while (path.size() < 300)
        path += L"segment\u00E9\\";
    path += L"file.txt";
    // The path goes straight into the data object and is not created with makeFile.
    Handler h({path});
    ASSERT_EQ(h.initResult, S_OK);
    clearLaunchRecord();
    ASSERT_EQ(h.invoke(1), S_OK);
    const auto record = takeLaunchRecord(15000);
    ASSERT_TRUE(record.has_value());
    // The whole path must come back as the single argument after -f.
    EXPECT_EQ(argumentsOf(*record), (std::vector<std::wstring>{L"--encrypt", L"-f", path}));
}

} // namespace
