#pragma once

// What velmora-shell does with its command line: the file manager names a menu
// command and the selected paths; the launcher applies the menu rules and
// either lists the items, or gives the argument list Velmora is started with.

#include <functional>
#include <string>
#include <vector>

namespace shellext {

class ShellLauncher {
public:
    // Tells whether a selected path is a directory.
    using DirectoryTest = std::function<bool(const std::string&)>;

    struct Plan {
        int exitCode = 0;
        std::string output; // for standard output
        std::string error; // for standard error
        bool start = false; // start Velmora with velmoraArgs
        std::vector<std::string> velmoraArgs;
    };

    // Exit codes of velmora-shell.
    static constexpr int Ok = 0;
    static constexpr int NotOffered = 1; // the selection gets no such item
    static constexpr int UsageError = 2;
    static constexpr int StartFailed = 3; // Velmora could not be started

    explicit ShellLauncher(DirectoryTest isDirectory);

    // args: the launcher's arguments without the program name.
    Plan plan(const std::vector<std::string>& args) const;

    static std::string usage();

private:
    Plan menu(const std::vector<std::string>& paths) const;
    Plan command(const std::string& word, const std::vector<std::string>& paths) const;

    DirectoryTest isDirectory;
};

} // namespace shellext
