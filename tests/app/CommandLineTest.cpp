#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace {

std::string commandString(const std::vector<std::string>& arguments)
{
    return CommandLine::join(arguments);
}

struct GrammarCase {
    const char* title;
    std::vector<std::string> arguments;
    std::string name;
    std::string path;
};

class CommandGrammarTest : public ::testing::TestWithParam<GrammarCase>
{
};

TEST_P(CommandGrammarTest, TokensGiveCommandAndPath)
{
    const GrammarCase& c = GetParam();
    const CommandLine::Command command = CommandLine::parse(commandString(c.arguments));
    EXPECT_EQ(command.name, c.name);
    EXPECT_EQ(command.path, c.path);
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
        GrammarCase{"other tokens are ignored", {"/v", "hello", "-x", "-", "--go-to-ptoral", "-f", "/p"}, "go-to-ptoral", "/p"},
        GrammarCase{"path may look like an option", {"/v", "--decrypt", "-f", "--encrypt"}, "encrypt", "--encrypt"},
        GrammarCase{"no command", {"/v", "-f", "/q"}, "", "/q"}),
    [](const ::testing::TestParamInfo<GrammarCase>& info) {
        std::string name;
        for (const char* p = info.param.title; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(CommandLineTest, JoinEndsEveryArgumentWithTheDelimiterAndSendsNothingForALonePath)
{
    EXPECT_EQ(CommandLine::join({"/v", "--encrypt", "-f", "/a"}), "/v:::delim:::--encrypt:::delim:::-f:::delim:::/a:::delim:::");
    EXPECT_EQ(CommandLine::join({"/v"}), "");
    EXPECT_EQ(CommandLine::join({}), "");
}

TEST(CommandLineTest, SplitKeepsEmptyPieces)
{
    EXPECT_EQ(CommandLine::split("a,,,:::,,,,,,:::,,,b", CommandLine::kBatchSeparator),
              (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(CommandLine::split("", ","), (std::vector<std::string>{""}));
    EXPECT_EQ(CommandLine::split("x:::delim:::", CommandLine::kDelimiter), (std::vector<std::string>{"x", ""}));
}

} // namespace
