// velmora-cli's command line as a user meets it: the real program for help, version and
// usage errors, and the manual page the build makes from the same text.
#include <gtest/gtest.h>

#include "tools/cli/CliHelp.h"
#include "tools/cli/ProgressLine.h"

#include <QProcess>
#include <QStringList>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// status stays -1 when the process crashed or did not finish normally, so it can never match the
// expected 0 or 2.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built velmora-cli with stdin closed, so a command that reads input sees end of file
// instead of hanging; failures use EXPECT, so the test still reports the output.
Result runCli(const std::vector<std::string>& arguments)
{
    QStringList args;
    for (const auto& argument : arguments)
        args << QString::fromStdString(argument);
    QProcess process;
    process.start(VELMORA_CLI_PATH, args);
    EXPECT_TRUE(process.waitForStarted(10000));
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(30000));
    Result result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString();
    result.err = process.readAllStandardError().toStdString();
    return result;
}

struct TextCase {
    std::vector<std::string> arguments;
    // Matched as a substring of standard output, not as the whole text.
    std::string onStdout; // "" for nothing on standard output
};

TEST(VelmoraCliTest, HelpAndVersionGoToStandardOutputWithStatusZero)
{
    const std::vector<TextCase> cases = {
        {{"--help"}, "usage: velmora-cli COMMAND"},
        {{"-h"}, "usage: velmora-cli COMMAND"},
        {{"help"}, "usage: velmora-cli COMMAND"},
        {{"help", "grant"}, "usage: velmora-cli grant --user EMAIL --to ADDR"},
        {{"encrypt", "--help"}, "usage: velmora-cli encrypt --user EMAIL"},
        {{"decrypt", "--user", "a@example.org", "-h", "file.velm"}, "usage: velmora-cli decrypt"},
        {{"--version"}, std::string("velmora-cli ") + VELMORA_VERSION + "\n"},
        {{"serve", "--version"}, std::string("velmora-cli ") + VELMORA_VERSION + "\n"},
    };
    // The "--version" cases include "\n", so the output must contain the version line with its
    // newline.
    for (const auto& c : cases) {
        const Result r = runCli(c.arguments);
        SCOPED_TRACE(c.arguments.front());
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(c.onStdout), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // Beyond the substring checks, the printed help must equal CliHelp's text byte for byte.
    EXPECT_EQ(runCli({"--help"}).out, CliHelp::usage());
    EXPECT_EQ(runCli({"help", "queue"}).out, CliHelp::command("queue"));
}

TEST(VelmoraCliTest, UsageErrorsGoToStandardErrorWithStatusTwo)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no command given"},
        {{"bogus"}, "unknown command \"bogus\""},
        {{"help", "bogus"}, "no help for \"bogus\""},
        {{"help", "grant", "decrypt"}, "help takes one COMMAND at most"},
        {{"encrypt", "--user", "a@example.org"}, "encrypt needs at least one FILE"},
        {{"encrypt", "--frobnicate", "x", "--user", "a@example.org", "f"}, "unknown option --frobnicate"},
        {{"queue"}, "--user EMAIL is required"},
        {{"grant", "--user", "a@example.org", "f.velm"}, "grant needs one FILE and --to"},
        // An option's value is never taken for --help.
        {{"encrypt", "--user", "a@example.org", "--message", "--help", "f"}, "--message needs --to"},
        {{"serve", "--user", "a@example.org", "--give-up-after", "soon"}, "--give-up-after needs a number"},
        {{"unlock", "--user", "a@example.org", "--for", "25h"}, "--for needs a time such as 90s, 15m or 2h"},
        {{"unlock", "--user", "a@example.org", "--for", "15x"}, "--for needs a time"},
        {{"lock", "--user", "a@example.org", "file"}, "lock takes no FILE"},
    };
    for (const auto& [arguments, error] : cases) {
        const Result r = runCli(arguments);
        SCOPED_TRACE(error);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // A position of 0 from rfind means the error line starts with "velmora-cli: " followed by
        // the expected message.
        EXPECT_EQ(r.err.rfind("velmora-cli: " + error, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Try 'velmora-cli --help'"), std::string::npos);
    }
}

// A missing file reads as "", which the ASSERT in the manual-page test catches.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(VelmoraCliTest, ManualPageIsBuiltFromTheHelpText)
{
    const std::string page = readAll(std::string(VELMORA_BINARY_DIR) + "/tools/cli/velmora-cli.1");
    ASSERT_FALSE(page.empty());
    // The page made at build time must match what the program prints now, so the two cannot drift
    // apart.
    EXPECT_EQ(page, runCli({"--man-page"}).out);
    EXPECT_EQ(page.rfind(".TH VELMORA-CLI 1", 0), 0u);
    for (const char* command :
         {"signup", "encrypt", "decrypt", "grant", "serve", "queue", "contacts", "signout", "unlock", "lock"}) {
        SCOPED_TRACE(command);
        // Each command must appear in the usage text indented by two spaces and followed by a
        // space, and in the page as a bold .TP item.
        EXPECT_NE(CliHelp::usage().find(std::string("  ") + command + " "), std::string::npos);
        EXPECT_NE(page.find(std::string(".TP\n\\fB") + command + "\\fR"), std::string::npos);
    }
    // No text line may start with a roff control character.
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] == '\'')
            ADD_FAILURE() << line;
}

TEST(VelmoraCliTest, ManualPageIsInstalled)
{
    const std::string prefix = std::string(VELMORA_BINARY_DIR) + "/test-install-man";
    QProcess install;
    // The install rules of velmora-cli's folder alone: the rest of the tree need not be built.
    install.start("cmake",
                  {"-DCMAKE_INSTALL_PREFIX=" + QString::fromStdString(prefix), "-P",
                   VELMORA_BINARY_DIR "/tools/cli/cmake_install.cmake"});
    // The wait is allowed two minutes; a failed install shows cmake's standard error.
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
    EXPECT_EQ(readAll(prefix + "/share/man/man1/velmora-cli.1"),
              readAll(std::string(VELMORA_BINARY_DIR) + "/tools/cli/velmora-cli.1"));
    QProcess::execute("rm", {"-rf", QString::fromStdString(prefix)});
}

TEST(VelmoraCliTest, ProgressLineShowsBytesRateAndTimeLeft)
{
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    const ProgressLine line("big.iso", 100ULL << 20);
    // The bar is 20 cells wide; with nothing done and no time passed, no rate or time left is
    // shown.
    EXPECT_EQ(line.render(0, milliseconds(0)), "big.iso  [                    ]   0%  0 B / 100.0 MiB");
    // 25 MiB in 5 s is 5.0 MiB/s, and the remaining 75 MiB at that rate take 15 s; 25% fills 5 of
    // the 20 cells.
    EXPECT_EQ(line.render(25, seconds(5)),
              "big.iso  [#####               ]  25%  25.0 MiB / 100.0 MiB  5.0 MiB/s  0:15 left");
    EXPECT_EQ(line.render(100, seconds(20)),
              "big.iso  [####################] 100%  100.0 MiB / 100.0 MiB  5.0 MiB/s  0:00 left");
    // Out-of-range reports are clamped, never drawn past the bar.
    EXPECT_EQ(line.render(250, seconds(20)), line.render(100, seconds(20)));

    const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {5ULL << 20, "5.0 MiB"}, {3ULL << 30, "3.0 GiB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(ProgressLine::formatBytes(bytes), text);
    EXPECT_EQ(ProgressLine::formatDuration(seconds(59)), "0:59");
    // 3725 s is 1 h 2 min 5 s; under an hour only minutes and seconds are shown.
    EXPECT_EQ(ProgressLine::formatDuration(seconds(3725)), "1:02:05");
}

} // namespace
