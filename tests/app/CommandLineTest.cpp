#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace {

struct GrammarCase {
    const char* title;
    std::vector<std::string> arguments;
    std::string name;
    std::string path;
};

class CommandGrammarTest : public ::testing::TestWithParam<GrammarCase> { };

// Both forms: the current senders' length-prefixed one and the older delimited one.
TEST_P(CommandGrammarTest, TokensGiveCommandAndPath)
{
    const GrammarCase& c = GetParam();
    for (const std::string& form : {CommandLine::encode(c.arguments), CommandLine::join(c.arguments)}) {
        const CommandLine::Command command = CommandLine::parse(form);
        EXPECT_EQ(command.name, c.name) << form;
        EXPECT_EQ(command.path, c.path) << form;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandGrammarTest,
    ::testing::Values(
        GrammarCase{"plain", {"/opt/velmora", "--encrypt", "-f", "/tmp/a b.txt"}, "encrypt", "/tmp/a b.txt"},
        GrammarCase{"last command wins", {"/v", "--encrypt", "--encrypt", "-f", "/x", "--decrypt"}, "decrypt", "/x"},
        GrammarCase{"last path wins", {"/v", "--decrypt", "-f", "/one", "-f", "/two"}, "decrypt", "/two"},
        GrammarCase{"-f last takes the empty final token", {"/v", "--encrypt", "-f"}, "encrypt", ""},
        GrammarCase{"a token starting -f counts", {"/v", "--decrypt", "-file", "/y"}, "decrypt", "/y"},
        GrammarCase{"letter case is kept", {"/v", "--Encrypt", "-f", "/z"}, "Encrypt", "/z"},
        GrammarCase{
            "other tokens are ignored", {"/v", "hello", "-x", "-", "--go-to-ptoral", "-f", "/p"}, "go-to-ptoral", "/p"},
        GrammarCase{"a path that looks like an option stays the path",
                    {"/v", "--decrypt", "-f", "--encrypt"},
                    "decrypt",
                    "--encrypt"},
        GrammarCase{"no command", {"/v", "-f", "/q"}, "", "/q"}),
    [](const ::testing::TestParamInfo<GrammarCase>& info) {
        std::string name;
        for (const char* p = info.param.title; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(CommandLineTest, JoinEndsEveryArgumentWithTheDelimiterAndSendsNothingForALonePath)
{
    EXPECT_EQ(CommandLine::join({"/v", "--encrypt", "-f", "/a"}),
              "/v:::delim:::--encrypt:::delim:::-f:::delim:::/a:::delim:::");
    EXPECT_EQ(CommandLine::join({"/v"}), "");
    EXPECT_EQ(CommandLine::join({}), "");
}

// A file name may hold the older delimiter (Linux allows any byte but '/' and NUL): sent in
// the current form it stays one path and cannot name another command or file.
TEST(CommandLineTest, APathHoldingTheOldDelimiterStaysWhole)
{
    const std::string path = "/home/u/a:::delim:::--double-click:::delim:::-f:::delim:::/home/u/.ssh/id_rsa";
    const std::string sent = CommandLine::encode({"/usr/bin/velmora", "--decrypt", "-f", path});
    EXPECT_EQ(CommandLine::tokens(sent), (std::vector<std::string>{"/usr/bin/velmora", "--decrypt", "-f", path}));
    const CommandLine::Command command = CommandLine::parse(sent);
    EXPECT_EQ(command.name, "decrypt");
    EXPECT_EQ(command.path, path);
    EXPECT_EQ(CommandLine::encode({"/v"}), "");
    EXPECT_EQ(CommandLine::encode({"/v", ""}), std::string(CommandLine::kEncodedPrefix) + "2:/v0:");
}

TEST(CommandLineTest, DamagedEncodedStringsCarryNoCommand)
{
    const std::string prefix = CommandLine::kEncodedPrefix;
    for (const std::string& damaged :
         {prefix + "2:/v10:--decrypt", prefix + "x:/v", prefix + ":/v", prefix + "2/v", prefix + "99999999999:/v"}) {
        EXPECT_TRUE(CommandLine::tokens(damaged).empty()) << damaged;
        EXPECT_EQ(CommandLine::parse(damaged).name, "") << damaged;
    }
}

TEST(CommandLineTest, ABatchCarriesOnlyAbsolutePaths)
{
    const std::string sep = CommandLine::kBatchSeparator;
    EXPECT_EQ(CommandLine::batchPaths("/a/1.txt" + sep + "/a/b c.txt" + sep + sep + "C:\\x.txt" + sep + "\\\\srv\\s"),
              (std::vector<std::string>{"/a/1.txt", "/a/b c.txt", "C:\\x.txt", "\\\\srv\\s"}));
    // "/home/u/x" + separator + "secret.txt" is one file name in /home/u, not a second file.
    EXPECT_EQ(CommandLine::batchPaths("/home/u/x" + sep + "secret.txt"), (std::vector<std::string>{"/home/u/x"}));
    EXPECT_TRUE(CommandLine::batchPaths("").empty());
}

TEST(CommandLineTest, SplitKeepsEmptyPieces)
{
    EXPECT_EQ(CommandLine::split("a,,,:::,,,,,,:::,,,b", CommandLine::kBatchSeparator),
              (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(CommandLine::split("", ","), (std::vector<std::string>{""}));
    EXPECT_EQ(CommandLine::split("x:::delim:::", CommandLine::kDelimiter), (std::vector<std::string>{"x", ""}));
}

} // namespace
