/*
 * Checks velmora-shell in two ways. ShellLauncher::plan, given the command word and paths a menu
 * passes plus a directory predicate, returns a plan with exit code, error text, printed output, a
 * start flag and the argument list for velmora, and the tables pin these for every command. The
 * built binary is then run for real from a private bin directory beside a script named velmora
 * that records its arguments, to see what velmora actually receives. In the tables, 0 is success,
 * 1 marks a selection the command does not accept, and 2 marks a malformed command line; the
 * process tests add 3 when velmora is missing.
 */
#include "shellext/ShellLauncher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using shellext::ShellLauncher;
using Args = std::vector<std::string>;

namespace {

// Paths ending in "/" stand for directories.
ShellLauncher launcher()
{
    // The predicate treats a trailing slash as a directory, so the table needs no real files.
    return ShellLauncher([](const std::string& p) { return !p.empty() && p.back() == '/'; });
}

struct LaunchCase {
    const char* name;
    Args args;
    int exitCode;
    Args velmoraArgs;
};

void PrintTo(const LaunchCase& c, std::ostream* os)
{
    *os << c.name;
}

class LauncherPlan : public ::testing::TestWithParam<LaunchCase> { };

TEST_P(LauncherPlan, ProducesTheArgumentList)
{
    const auto& c = GetParam();
    const auto plan = launcher().plan(c.args);
    EXPECT_EQ(plan.exitCode, c.exitCode) << plan.error;
    EXPECT_EQ(plan.velmoraArgs, c.velmoraArgs);
    // start is set, and error left empty, exactly when the exit code is Ok.
    EXPECT_EQ(plan.start, c.exitCode == ShellLauncher::Ok);
    EXPECT_EQ(plan.error.empty(), c.exitCode == ShellLauncher::Ok);
}

// Unlike the menu rules, each batch path gets its own -f, so a path containing ",,,:::,,," stays
// one argument. "--" ends options, so "--help" after it is a path. double-click without a file
// starts velmora with no arguments, and menu strings like "--encrypt" are not command words.
INSTANTIATE_TEST_SUITE_P(
    Table, LauncherPlan,
    ::testing::Values(
        LaunchCase{"OnePlainFile", {"encrypt", "/h/a.txt"}, 0, {"--encrypt", "-f", "/h/a.txt"}},
        LaunchCase{"OneVelmDecrypt", {"decrypt", "/h/a.velm"}, 0, {"--decrypt", "-f", "/h/a.velm"}},
        LaunchCase{"OneVelmGrant", {"manag-access", "/h/a.velm"}, 0, {"--manag-access", "-f", "/h/a.velm"}},
        LaunchCase{"OneVelmPortal", {"go-to-ptoral", "/h/a.velm"}, 0, {"--go-to-ptoral", "-f", "/h/a.velm"}},
        LaunchCase{"EncryptOfferedOnlyForPlain", {"encrypt", "/h/a.velm"}, 1, {}},
        LaunchCase{"DecryptNotOfferedForPlain", {"decrypt", "/h/a.txt"}, 1, {}},
        LaunchCase{"UpperCaseExtensionEncrypts", {"encrypt", "/h/a.VELM"}, 0, {"--encrypt", "-f", "/h/a.VELM"}},
        LaunchCase{"UpperCaseExtensionNotDecrypted", {"decrypt", "/h/a.VELM"}, 1, {}},
        LaunchCase{"TwoPlainOneVelm",
                   {"bunch-encrpt", "/h/1", "/h/x.velm", "/h/2"},
                   0,
                   {"--bunch-encrpt", "-f", "/h/1", "-f", "/h/2"}},
        LaunchCase{"BatchPathHoldingTheOldSeparator",
                   {"bunch-encrpt", "/h/b.txt", "/h/y,,,:::,,,/home/a/victim.txt"},
                   0,
                   {"--bunch-encrpt", "-f", "/h/b.txt", "-f", "/h/y,,,:::,,,/home/a/victim.txt"}},
        LaunchCase{"SingleEncryptNotForMany", {"encrypt", "/h/1", "/h/2"}, 1, {}},
        LaunchCase{"BatchNotForOne", {"bunch-encrpt", "/h/1"}, 1, {}},
        LaunchCase{"OnlyVelmFiles", {"bunch-encrpt", "/h/1.velm", "/h/2.velm"}, 1, {}},
        LaunchCase{"Directory", {"encrypt", "/h/dir/"}, 1, {}},
        LaunchCase{"DirectoriesSkippedInBatch",
                   {"bunch-encrpt", "/h/d/", "/h/f", "/h/e/"},
                   0,
                   {"--bunch-encrpt", "-f", "/h/f"}},
        LaunchCase{"DoubleDashEndsOptions", {"encrypt", "--", "--help"}, 0, {"--encrypt", "-f", "--help"}},
        LaunchCase{"DoubleClick", {"double-click", "/h/a b.velm"}, 0, {"--double-click", "-f", "/h/a b.velm"}},
        LaunchCase{"DoubleClickWithoutFileStartsVelmora", {"double-click"}, 0, {}},
        LaunchCase{"DesktopEntryWithoutFile", {"double-click", "--"}, 0, {}},
        LaunchCase{"DoubleClickTwoFiles", {"double-click", "/h/a.velm", "/h/b.velm"}, 2, {}},
        LaunchCase{"DoubleClickDirectory", {"double-click", "/h/d/"}, 1, {}}, LaunchCase{"NoCommand", {}, 2, {}},
        LaunchCase{"NoFiles", {"encrypt"}, 2, {}}, LaunchCase{"NoFilesAfterDashes", {"encrypt", "--"}, 2, {}},
        LaunchCase{"UnknownCommand", {"shred", "/h/a"}, 2, {}},
        LaunchCase{"MenuIsNotACommandWord", {"--encrypt", "/h/a"}, 2, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each offered item prints as the command word, a tab and the menu text; when nothing is offered
// the output is empty and the exit code is 1, and the menu word never starts velmora.
TEST(LauncherMenu, ListsTheOfferedItems)
{
    struct Row {
        Args args;
        std::string output;
        int exitCode;
    };
    const Row rows[] = {
        {{"menu", "/h/a.txt"}, "encrypt\tEncrypt\n", 0},
        {{"menu", "/h/a.velm"}, "decrypt\tDecrypt\nmanag-access\tGrant New Access\ngo-to-ptoral\tGo to Portal\n", 0},
        {{"menu", "/h/a", "/h/b.velm"}, "bunch-encrpt\tEncrypt Selected Files\n", 0},
        {{"menu", "/h/a.velm", "/h/b.velm"}, "", 1},
        {{"menu", "/h/d/"}, "", 1},
    };
    for (const auto& r : rows) {
        const auto plan = launcher().plan(r.args);
        EXPECT_EQ(plan.output, r.output);
        EXPECT_EQ(plan.exitCode, r.exitCode);
        EXPECT_FALSE(plan.start);
    }
}

TEST(LauncherMenu, HelpPrintsUsage)
{
    // --help exits 0 without starting velmora and prints usage that names the menu command.
    const auto plan = launcher().plan({"--help"});
    EXPECT_EQ(plan.exitCode, 0);
    EXPECT_FALSE(plan.start);
    EXPECT_NE(plan.output.find("velmora-shell menu"), std::string::npos);
}

// The real launcher, copied next to a stand-in velmora that records its argv.
class LauncherProcess : public ::testing::Test {
protected:
    // Each test gets a fresh directory named by process id; the real launcher is copied into its
    // bin directory, and removing the velmora script there makes the launcher exit 3
    // (ReportsAMissingVelmora).
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("velmora-shell-test-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "bin");
        fs::copy_file(fs::path(VELMORA_BINARY_DIR) / "bin" / "velmora-shell", dir / "bin" / "velmora-shell");
        record = dir / "argv";
        // The script writes each argument followed by a NUL byte to a .part file and renames it,
        // so the record appears only once it is complete.
        std::ofstream(dir / "bin" / "velmora")
            << "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \""
            << record.string() << ".part\"\nmv \"" << record.string() << ".part\" \"" << record.string() << "\"\n";
        fs::permissions(dir / "bin" / "velmora", fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(dir); }

    int run(const Args& args)
    {
        // Each argument is wrapped in single quotes for std::system's shell, and output is
        // discarded.
        std::string cmd = "'" + (dir / "bin" / "velmora-shell").string() + "'";
        for (const auto& a : args)
            cmd += " '" + a + "'"; // the test's own paths hold no single quotes
        cmd += " >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        // -1 when the launcher did not exit normally, for example when killed by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits for the detached stand-in to finish writing its arguments, and takes them.
    Args recorded()
    {
        // Polls up to 200 times 50 ms, 10 seconds; a record that never appears reads as empty.
        for (int i = 0; i < 200 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::stringstream ss;
        {
            std::ifstream in(record, std::ios::binary);
            ss << in.rdbuf();
        }
        // The record is removed so a second recorded() in the same test waits for a new launch
        // instead of rereading the old one.
        fs::remove(record);
        Args out;
        std::string arg;
        // Splits on the NUL after each argument; an empty record gives an empty list, as for
        // double-click without a file.
        while (std::getline(ss, arg, '\0'))
            out.push_back(arg);
        return out;
    }

    fs::path dir;
    fs::path record;
};

TEST_F(LauncherProcess, StartsVelmoraWithSeparateArguments)
{
    // Shell characters and quotes in a name stay inside its one argument.
    const fs::path file = dir / "a \"b\" $(touch pwned); `id` & c.txt";
    std::ofstream(file) << "x";
    ASSERT_EQ(run({"encrypt", file.string()}), 0);
    EXPECT_EQ(recorded(), (Args{"--encrypt", "-f", file.string()}));
    // Checks both the test directory and the current directory, so command substitution did not
    // run in either.
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(LauncherProcess, BatchSkipsRealDirectoriesAndVelmFiles)
{
    // Here the launcher's own directory check sees a real folder, and the .velm file is skipped by
    // its name.
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "one.txt") << "1";
    std::ofstream(dir / "two.txt") << "2";
    std::ofstream(dir / "done.velm") << "3";
    ASSERT_EQ(run({"bunch-encrpt", (dir / "one.txt").string(), (dir / "folder").string(), (dir / "done.velm").string(),
                   (dir / "two.txt").string()}),
              0);
    EXPECT_EQ(recorded(), (Args{"--bunch-encrpt", "-f", (dir / "one.txt").string(), "-f", (dir / "two.txt").string()}));
}

TEST_F(LauncherProcess, RefusesADirectoryAndStartsNothing)
{
    // A real directory named .velm is refused, with exit 1, by both decrypt and double-click.
    fs::create_directories(dir / "folder.velm");
    EXPECT_EQ(run({"decrypt", (dir / "folder.velm").string()}), 1);
    EXPECT_EQ(run({"double-click", (dir / "folder.velm").string()}), 1);
    // Gives a wrongly started detached process time to write its record before checking that none
    // exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(LauncherProcess, OpensAVelmFileAndVelmoraItself)
{
    std::ofstream(dir / "x y.velm") << "v";
    ASSERT_EQ(run({"double-click", (dir / "x y.velm").string()}), 0);
    EXPECT_EQ(recorded(), (Args{"--double-click", "-f", (dir / "x y.velm").string()}));
    ASSERT_EQ(run({"double-click"}), 0);
    // An empty record means velmora was started with no arguments at all.
    EXPECT_EQ(recorded(), Args{});
}

TEST_F(LauncherProcess, ReportsAMissingVelmora)
{
    fs::remove(dir / "bin" / "velmora");
    std::ofstream(dir / "f.txt") << "x";
    // Exit code 3 when the velmora beside the launcher is missing.
    EXPECT_EQ(run({"encrypt", (dir / "f.txt").string()}), 3);
}

} // namespace
