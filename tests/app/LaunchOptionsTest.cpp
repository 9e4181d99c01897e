#include "app/LaunchOptions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

struct ProgramRun {
    int status = -1;
    std::string output; // standard output and error together
};

// Runs the real program through the shell with `environment` before it (VAR=value ... or
// "env -u VAR").
ProgramRun runVelmora(const std::string& environment, const std::string& arguments)
{
    const std::string command = environment + " " + VELMORA_PROGRAM + " " + arguments + " 2>&1";
    ProgramRun run;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::array<char, 512> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
        run.output.append(buffer.data(), n);
    run.status = WEXITSTATUS(pclose(pipe.release()));
    return run;
}

} // namespace

TEST(LaunchOptionsTest, OwnOptionsAreReadAndLeftOutOfTheFileCommand)
{
    const std::vector<std::string> given = {"velmora", "--verbose", "--encrypt", "-f", "--help", "-f", "--version"};
    const auto options = LaunchOptions::parse(given);
    EXPECT_TRUE(options.verbose);
    EXPECT_FALSE(options.help) << "a path named --help is a path";
    EXPECT_FALSE(options.version);
    EXPECT_EQ(LaunchOptions::fileCommand(given),
              (std::vector<std::string>{"velmora", "--encrypt", "-f", "--help", "-f", "--version"}));
    EXPECT_TRUE(LaunchOptions::parse({"velmora", "-h"}).help);
    EXPECT_TRUE(LaunchOptions::parse({"velmora", "--version"}).version);
}

// --help and --version print and end, with or without a display; without a display the
// program says so in words instead of failing in a Qt plug-in.
TEST(LaunchOptionsTest, HelpVersionAndNoDisplayNeedNoWindow)
{
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
    ProgramRun help = runVelmora(noDisplay, "--help");
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_EQ(help.output.rfind("Usage: velmora", 0), 0u) << help.output;
    ProgramRun version = runVelmora(noDisplay, "--version");
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_EQ(version.output.rfind("velmora 1.", 0), 0u) << version.output;
    ProgramRun bare = runVelmora(noDisplay, "");
    EXPECT_EQ(bare.status, 1) << bare.output;
    EXPECT_NE(bare.output.find("no graphical display is available"), std::string::npos) << bare.output;
    EXPECT_EQ(bare.output.find("plugin"), std::string::npos) << bare.output;
}
