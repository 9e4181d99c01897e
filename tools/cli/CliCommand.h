#pragma once

#include <optional>
#include <string>
#include <vector>

struct CliOptions;
class VelmoraCli;

// One command of velmora-cli, as parsing, help, the manual page and dispatch all read it.
// The table is CliCommand::all(); a new command is one more row there.
struct CliCommand {
    // How the command gets its keys and session before its handler runs.
    enum class SignIn {
        Itself, // the handler does what it needs (or needs nothing)
        OfflineToo, // signed in, or working offline with the kept keys when the server is out of reach
        Online, // signed in; the server must answer
    };

    const char* name;
    const char* synopsis; // after "velmora-cli NAME"
    const char* description; // lines of at most 72 characters
    // The options only this command takes (the others are common to all).
    std::vector<std::string> options;
    SignIn signIn;
    // True when the command waits for SIGINT/SIGTERM itself; every other command ends on them.
    bool waitsForStopSignals;
    // What the parsed command line must hold for this command besides --user: the usage
    // error, or nothing.
    std::optional<std::string> (*check)(const CliOptions& options);
    // Runs the command; the process exit status. Null for "help", which main() answers.
    int (VelmoraCli::*handler)();

    bool takes(const std::string& option) const;

    // Every command, in the order the help lists them.
    static const std::vector<CliCommand>& all();
    // The command of that name; null when there is none.
    static const CliCommand* find(const std::string& name);

private:
    static const std::vector<CliCommand> table;
};
