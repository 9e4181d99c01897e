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
    // Paths go to Velmora absolute: a running instance works in its own directory. The first
    // argument is the command word.
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].empty() || args[i][0] == '/' || (i == 1 && args[i] == "--"))
            continue;
        std::error_code error;
        const auto absolute = std::filesystem::absolute(args[i], error);
        if (error) {
            std::cerr << "velmora-shell: cannot resolve " << args[i] << " (" << error.message() << ")\n";
            return ShellLauncher::UsageError;
        }
        args[i] = absolute.lexically_normal().string();
    }
    const auto plan = launcher.plan(args);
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
