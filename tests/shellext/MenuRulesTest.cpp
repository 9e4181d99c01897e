/*
 * Checks the shell menu rules as plain functions: examineSelection turns paths with directory
 * flags into a Selection, from which menuEntries and highestOffset derive the menu and
 * commandArguments or commandParameters derive the command line. The parameterised table pins
 * which items appear for single plain files, single .velm files, batches, directories and empty
 * input. Further tests pin commandText's texts and words for offsets 1 to 5, the exact argument
 * vectors on POSIX, the exact Windows parameter strings, and quoteWindowsArgument's quoting rules.
 */
#include "shellext/MenuRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace shellext;

namespace {

// A separator entry; its command and bitmap fields also take part in equality, so menuEntries must
// produce separators with exactly these values.
const MenuEntry Sep{true, MenuCommand::Encrypt, false};
MenuEntry item(MenuCommand c, bool bitmap)
{
    return {false, c, bitmap};
}

// items pairs each path with its is-directory flag; highest is the expected highestOffset and
// batch the expected batchPaths.
struct SelectionCase {
    const char* name;
    std::vector<SelectedItem<char>> items;
    std::vector<MenuEntry> entries;
    unsigned highest;
    std::vector<std::string> batch;
};

// Lets gtest print the case name instead of raw bytes when a case fails.
void PrintTo(const SelectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class MenuForSelection : public ::testing::TestWithParam<SelectionCase> { };

TEST_P(MenuForSelection, GivesTheItemsOfTheRules)
{
    const auto& c = GetParam();
    const auto selection = examineSelection(c.items);
    // usable is true exactly when the case expects some menu entries.
    EXPECT_EQ(selection.usable, !c.entries.empty());
    EXPECT_EQ(selection.count, c.items.size());
    EXPECT_EQ(menuEntries(selection), c.entries);
    // Examples from the table: 1 for a plain file (Encrypt), 4 for a .velm file (GoToPortal), 5
    // for a batch (EncryptSelected), and 0 with no entries.
    EXPECT_EQ(highestOffset(menuEntries(selection)), c.highest);
    EXPECT_EQ(selection.batchPaths, c.batch);
}

// The extension test is case-sensitive (x.VELM is plain) and ".velm" alone counts; a directory
// gives no menu even when named .velm. With several items, .velm files and directories leave the
// batch, and a batch menu still appears when only one plain file remains.
INSTANTIATE_TEST_SUITE_P(
    Table, MenuForSelection,
    ::testing::Values(
        SelectionCase{
            "OnePlainFile", {{"/home/u/report.pdf", false}}, {Sep, item(MenuCommand::Encrypt, true), Sep}, 1, {}},
        SelectionCase{"OneVelmFile",
                      {{"/home/u/report.pdf.AAAAAAAAAAAA.velm", false}},
                      {Sep, item(MenuCommand::Decrypt, true), item(MenuCommand::ManageAccess, false),
                       item(MenuCommand::GoToPortal, false), Sep},
                      4,
                      {}},
        SelectionCase{"UpperCaseExtensionIsPlain",
                      {{"/home/u/x.VELM", false}},
                      {Sep, item(MenuCommand::Encrypt, true), Sep},
                      1,
                      {}},
        SelectionCase{"BareExtensionIsVelm",
                      {{".velm", false}},
                      {Sep, item(MenuCommand::Decrypt, true), item(MenuCommand::ManageAccess, false),
                       item(MenuCommand::GoToPortal, false), Sep},
                      4,
                      {}},
        SelectionCase{"OneDirectory", {{"/home/u/docs", true}}, {}, 0, {}},
        SelectionCase{"DirectoryNamedLikeVelm", {{"/home/u/d.velm", true}}, {}, 0, {}},
        SelectionCase{"OneEmptyPath", {{"", false}}, {}, 0, {}}, SelectionCase{"NothingSelected", {}, {}, 0, {}},
        SelectionCase{"TwoPlainOneVelm",
                      {{"/a/one.txt", false}, {"/a/s.velm", false}, {"/a/two.txt", false}},
                      {Sep, item(MenuCommand::EncryptSelected, true), Sep},
                      5,
                      {"/a/one.txt", "/a/two.txt"}},
        SelectionCase{"OnlyVelmFiles", {{"/a/1.velm", false}, {"/a/2.velm", false}}, {}, 0, {}},
        SelectionCase{"DirectoriesSkipped",
                      {{"/a/dir", true}, {"/a/f.VELM", false}, {"/a/dir2", true}},
                      {Sep, item(MenuCommand::EncryptSelected, true), Sep},
                      5,
                      {"/a/f.VELM"}},
        SelectionCase{"OnlyDirectories", {{"/a", true}, {"/b", true}}, {}, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Offsets 1 to 5 equal the MenuCommand values, and each row pins the menu text, help text and
// command word byte for byte.
TEST(MenuRules, CommandTextsAndWords)
{
    struct Row {
        unsigned offset;
        const char* menu;
        const char* help;
        const char* word;
    };
    const Row rows[] = {
        {1, "Encrypt", "nim encrytp command", "encrypt"},
        {2, "Decrypt", "nim decrypt command", "decrypt"},
        {3, "Grant New Access", "nim garant new access command", "manag-access"},
        {4, "Go to Portal", "nim go to portal command", "go-to-ptoral"},
        {5, "Encrypt Selected Files", "nim banch encrypt files", "bunch-encrpt"},
    };
    for (const auto& r : rows) {
        const CommandText* t = commandText(r.offset);
        ASSERT_NE(t, nullptr) << r.offset;
        EXPECT_EQ(static_cast<unsigned>(t->command), r.offset);
        EXPECT_STREQ(t->menuText, r.menu);
        EXPECT_STREQ(t->helpText, r.help);
        EXPECT_STREQ(t->word, r.word);
    }
    // Offsets outside 1 to 5, including 0 and the largest unsigned value, yield a null pointer.
    EXPECT_EQ(commandText(0), nullptr);
    EXPECT_EQ(commandText(6), nullptr);
    EXPECT_EQ(commandText(0xFFFFFFFFu), nullptr);
}

TEST(MenuRules, SingleFileCommandsNameThePathAsOneArgument)
{
    // Spaces, a semicolon, command substitution text and a double quote must stay in the single
    // path argument unchanged.
    const auto s = examineSelection<char>({{"/home/u/a b;$(rm -rf ~)\".txt", false}});
    const std::string path = "/home/u/a b;$(rm -rf ~)\".txt";
    EXPECT_EQ(commandArguments(MenuCommand::Encrypt, s), (std::vector<std::string>{"--encrypt", "-f", path}));
    EXPECT_EQ(commandArguments(MenuCommand::Decrypt, s), (std::vector<std::string>{"--decrypt", "-f", path}));
    EXPECT_EQ(commandArguments(MenuCommand::ManageAccess, s), (std::vector<std::string>{"--manag-access", "-f", path}));
    EXPECT_EQ(commandArguments(MenuCommand::GoToPortal, s), (std::vector<std::string>{"--go-to-ptoral", "-f", path}));
    // A single selection has no batch to encrypt.
    EXPECT_TRUE(commandArguments(MenuCommand::EncryptSelected, s).empty());
}

TEST(MenuRules, BatchJoinsPlainFilesInOneArgument)
{
    // /a/3 has no extension and still counts as plain.
    const auto s = examineSelection<char>({{"/a/1.txt", false}, {"/a/2.velm", false}, {"/a/3", false}});
    // The plain paths are joined with ",,,:::,,," into one -f value, and the .velm file is left
    // out.
    EXPECT_EQ(commandArguments(MenuCommand::EncryptSelected, s),
              (std::vector<std::string>{"--bunch-encrpt", "-f", "/a/1.txt,,,:::,,,/a/3"}));
}

TEST(MenuRules, NothingToNameGivesNoCommand)
{
    // A default Selection holds no paths, so every command yields nothing.
    const Selection<char> empty;
    for (unsigned offset = 1; offset <= 5; ++offset)
        EXPECT_TRUE(commandArguments(static_cast<MenuCommand>(offset), empty).empty()) << offset;
    EXPECT_TRUE(commandParameters(MenuCommand::Encrypt, empty).empty());
}

// The Windows parameter strings, exactly as Velmora.exe receives them.
TEST(MenuRules, WindowsParameterStrings)
{
    const auto one = examineSelection<wchar_t>({{L"C:\\Users\\\u00dc\\report.pdf", false}});
    // Single-file strings begin with a space and have two spaces before -f; they are compared
    // whole, so spacing matters.
    EXPECT_EQ(commandParameters(MenuCommand::Encrypt, one), L" --encrypt  -f \"C:\\Users\\\u00dc\\report.pdf\"");
    EXPECT_EQ(commandParameters(MenuCommand::Decrypt, one), L" --decrypt  -f \"C:\\Users\\\u00dc\\report.pdf\"");
    EXPECT_EQ(commandParameters(MenuCommand::ManageAccess, one),
              L" --manag-access  -f \"C:\\Users\\\u00dc\\report.pdf\"");
    EXPECT_EQ(commandParameters(MenuCommand::GoToPortal, one),
              L" --go-to-ptoral  -f \"C:\\Users\\\u00dc\\report.pdf\"");

    const auto batch = examineSelection<wchar_t>(
        {{L"C:\\a.txt", false}, {L"C:\\dir", true}, {L"C:\\s.velm", false}, {L"C:\\b c.txt", false}});
    // The batch string has no leading space; the directory and the .velm file are dropped, and the
    // joined paths sit in one quoted argument.
    EXPECT_EQ(commandParameters(MenuCommand::EncryptSelected, batch),
              L"--bunch-encrpt  -f \"C:\\a.txt,,,:::,,,C:\\b c.txt\"");
}

TEST(MenuRules, WindowsQuotingKeepsEveryPathOneArgument)
{
    struct Row {
        std::wstring in, out;
    };
    const Row rows[] = {
        {L"C:\\plain path\\f.txt", L"\"C:\\plain path\\f.txt\""},
        {L"", L"\"\""},
        {L"C:\\dir\\", L"\"C:\\dir\\\\\""}, // trailing backslash must not eat the quote
        {L"a\"b", L"\"a\\\"b\""}, // embedded quote escaped
        {L"a\\\"b", L"\"a\\\\\\\"b\""}, // backslash before a quote doubled
        {L"\\\\server\\share\\x", L"\"\\\\server\\share\\x\""}, // backslashes elsewhere unchanged
        {L"a & b | c ^ %PATH%", L"\"a & b | c ^ %PATH%\""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(quoteWindowsArgument(r.in), r.out);
}

} // namespace
