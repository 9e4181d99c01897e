#pragma once

#include <string>

// The text of velmora-cli's help, read from the command table (CliCommand): the usage printed
// by --help, the help of one command printed by "help COMMAND", and the manual page the build
// makes from the same text.
namespace CliHelp {

// The whole usage: synopsis, every command, the common options and the exit statuses.
std::string usage();
// The help of one command; "" when there is no such command.
std::string command(const std::string& name);
// The one line printed under a usage error.
std::string hint();
// The manual page velmora-cli(1) in roff.
std::string manPage(const std::string& version);
// True for a command velmora-cli knows (help included).
bool isCommand(const std::string& name);

} // namespace CliHelp
