/*
 * Tests CommandLine, which turns the argument list a second process hands over into a command name
 * and file paths. There are two wire forms: encode writes length-prefixed tokens after
 * kEncodedPrefix, and join writes delimiter-ended pieces. parse reads both the same way, keeping
 * the last command word and every path that follows a -f token. batchPaths splits a joined batch
 * and uses an existence callback to refuse ambiguous names. withAbsolutePaths resolves the paths
 * against the sender's directory.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// One parsing case; its title also becomes the test name.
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
    // Every case is checked on both wire forms, so both must parse to the same name and path.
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
        // GoogleTest names allow only letters, digits and underscores, so every other character
        // becomes '_'. The cast to unsigned char keeps isalnum defined for bytes above 127.
        std::string name;
        for (const char* p = info.param.title; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(CommandLineTest, JoinEndsEveryArgumentWithTheDelimiterAndSendsNothingForALonePath)
{
    // Every argument, the last one included, ends with the delimiter. A list with only the program
    // path yields an empty string, so nothing is sent.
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
    // tokens gives the path back as a single token, because its length prefix rather than the
    // delimiter marks where it ends.
    EXPECT_EQ(CommandLine::tokens(sent), (std::vector<std::string>{"/usr/bin/velmora", "--decrypt", "-f", path}));
    const CommandLine::Command command = CommandLine::parse(sent);
    EXPECT_EQ(command.name, "decrypt");
    EXPECT_EQ(command.path, path);
    EXPECT_EQ(CommandLine::encode({"/v"}), "");
    // Worked example: {"/v", ""} becomes the prefix, then "2:" and the two bytes "/v", then "0:"
    // for the empty token.
    EXPECT_EQ(CommandLine::encode({"/v", ""}), std::string(CommandLine::kEncodedPrefix) + "2:/v0:");
}

TEST(CommandLineTest, DamagedEncodedStringsCarryNoCommand)
{
    const std::string prefix = CommandLine::kEncodedPrefix;
    // Each string is broken in one way: a length of 10 with only 9 bytes left, a non-digit length,
    // an empty length, a missing colon, a length far past the end. In each case the result is no
    // tokens at all, not a partial list.
    for (const std::string& damaged :
         {prefix + "2:/v10:--decrypt", prefix + "x:/v", prefix + ":/v", prefix + "2/v", prefix + "99999999999:/v"}) {
        EXPECT_TRUE(CommandLine::tokens(damaged).empty()) << damaged;
        EXPECT_EQ(CommandLine::parse(damaged).name, "") << damaged;
    }
}

TEST(CommandLineTest, ABatchCarriesOnlyAbsolutePaths)
{
    // Empty pieces are dropped. Drive-letter and UNC paths count as absolute. Since nothing
    // exists, no joined name makes the batch ambiguous and all four pieces are kept.
    const std::string sep = CommandLine::kBatchSeparator;
    const auto nothingExists = [](const std::string&) { return false; };
    EXPECT_EQ(CommandLine::batchPaths("/a/1.txt" + sep + "/a/b c.txt" + sep + sep + "C:\\x.txt" + sep + "\\\\srv\\s",
                                      nothingExists),
              (std::vector<std::string>{"/a/1.txt", "/a/b c.txt", "C:\\x.txt", "\\\\srv\\s"}));
    EXPECT_TRUE(CommandLine::batchPaths("", nothingExists).empty());
}

// The joined form of older senders is ambiguous when a name holds the separator: it is then
// refused whole, never split into a path nobody selected (a planted directory
// "y,,,:::,,," holding "home/alice/victim.txt" must not yield /home/alice/victim.txt).
TEST(CommandLineTest, AJoinedBatchNeverInventsAPath)
{
    const std::string sep = CommandLine::kBatchSeparator;
    struct Case {
        const char* what;
        std::string argument;
        std::set<std::string> existing;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"planted directory",
         "/h/b.txt" + sep + "/h/y" + sep + "/home/alice/victim.txt",
         {"/h/b.txt", "/h/y", "/home/alice/victim.txt", "/h/y" + sep + "/home/alice/victim.txt"},
         {}},
        {"one name holding the separator", "/home/u/x" + sep + "secret.txt", {"/home/u/x" + sep + "secret.txt"}, {}},
        {"three plain files", "/h/1" + sep + "/h/2" + sep + "/h/3", {"/h/1", "/h/2", "/h/3"}, {"/h/1", "/h/2", "/h/3"}},
        {"a relative piece is not a path", "/home/u/x" + sep + "secret.txt", {}, {"/home/u/x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // exists answers from the case's set instead of the disk. A batch is refused whole when
        // pieces joined back with the separator name an existing path. A relative piece alone is
        // just dropped.
        const auto exists = [&](const std::string& path) { return c.existing.count(path) > 0; };
        EXPECT_EQ(CommandLine::batchPaths(c.argument, exists), c.expected);
    }
}

TEST(CommandLineTest, EveryPathOfABatchIsKeptInOrder)
{
    // In the encoded form a path may hold the batch separator. A "-f" directly after "-f" is
    // itself the path.
    const auto parsed = CommandLine::parse(CommandLine::encode(
        {"/v", "--bunch-encrpt", "-f", "/h/a", "-f", "/h/y,,,:::,,,/home/alice/victim.txt", "-f", "-f"}));
    EXPECT_EQ(parsed.name, "bunch-encrpt");
    // paths keeps every path in order, while path is the last of them.
    EXPECT_EQ(parsed.paths, (std::vector<std::string>{"/h/a", "/h/y,,,:::,,,/home/alice/victim.txt", "-f"}));
    EXPECT_EQ(parsed.path, "-f");
}

TEST(CommandLineTest, SplitKeepsEmptyPieces)
{
    // A doubled separator leaves an empty piece. Empty input gives one empty piece, and a trailing
    // delimiter gives a trailing empty piece.
    EXPECT_EQ(CommandLine::split("a,,,:::,,,,,,:::,,,b", CommandLine::kBatchSeparator),
              (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(CommandLine::split("", ","), (std::vector<std::string>{""}));
    EXPECT_EQ(CommandLine::split("x:::delim:::", CommandLine::kDelimiter), (std::vector<std::string>{"x", ""}));
}

} // namespace

// A running instance works in its own directory: the paths a later process hands over are
// made absolute against that process's directory first.
TEST(CommandLineTest, PathsHandedOverAreMadeAbsolute)
{
    // Only the token after a -f or -f-prefixed option is resolved, with "." and ".." folded.
    // Absolute paths stay as they are. The second "-f" of the pair is a path and becomes
    // "/home/u/d/-f".
    const std::vector<std::string> given = {"velmora", "--encrypt",   "-f", "big2.bin", "-f",     "/abs/x.txt",
                                            "-f",      "../up/y.txt", "-f", "-f",       "-fnext", "./z"};
    const std::vector<std::string> expected = {"velmora", "--encrypt",    "-f",     "/home/u/d/big2.bin",
                                               "-f",      "/abs/x.txt",   "-f",     "/home/u/up/y.txt",
                                               "-f",      "/home/u/d/-f", "-fnext", "/home/u/d/z"};
    EXPECT_EQ(CommandLine::withAbsolutePaths(given, "/home/u/d"), expected);
    // An empty directory leaves the arguments unchanged.
    EXPECT_EQ(CommandLine::withAbsolutePaths(given, ""), given);
    // Nothing else changes: a command word, a trailing "-f" without a path.
    const std::vector<std::string> plain = {"velmora", "--decrypt", "rel", "-f"};
    // "rel" follows no -f, and the final "-f" has no token after it, so neither is touched.
    EXPECT_EQ(CommandLine::withAbsolutePaths(plain, "/d"), plain);
}
