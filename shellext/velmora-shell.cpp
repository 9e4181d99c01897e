// velmora-shell: the file managers' entry to Velmora. It applies the context-menu
// rules to the selection and starts the velmora program that sits in the same
// directory, passing the paths as separate arguments (no shell is involved).

#include "platform/Paths.h"
#include "platform/Processes.h"
#include "shellext/ShellLauncher.h"

#include <filesystem>
#include <iostream>
#include <system_error>
#include <unistd.h>

int main(int argc, char** argv)
{
    using shellext::ShellLauncher;
    const ShellLauncher launcher([](const std::string& path) {
        std::error_code ec;
        return std::filesystem::is_directory(path, ec);
    });
    const auto plan = launcher.plan(std::vector<std::string>(argv + 1, argv + argc));
    std::cout << plan.output << std::flush;
    std::cerr << plan.error << std::flush;
    if (plan.exitCode != ShellLauncher::Ok || !plan.start)
        return plan.exitCode;

    const std::string dir = platform::executableDirectory();
    const std::string program = dir + "velmora";
    if (dir.empty() || access(program.c_str(), X_OK) != 0) {
        std::cerr << "velmora-shell: cannot find the velmora program next to this launcher (" << program << ")\n";
        return ShellLauncher::StartFailed;
    }
    if (!platform::startProgram(program, plan.velmoraArgs)) {
        std::cerr << "velmora-shell: could not start " << program << "\n";
        return ShellLauncher::StartFailed;
    }
    return ShellLauncher::Ok;
}
