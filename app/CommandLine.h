#pragma once

#include <string>
#include <vector>

// The command grammar shared by the process arguments and the command channel.
namespace CommandLine {

// Separator after every argument in a command string.
constexpr const char* kDelimiter = ":::delim:::";
// Separator of the paths of a batch encryption.
constexpr const char* kBatchSeparator = ",,,:::,,,";

struct Command {
    std::string name; // the word after "--", e.g. "encrypt"
    std::string path; // the token after "-f"
};

// Splits text at every occurrence of separator, keeping empty pieces.
std::vector<std::string> split(const std::string& text, const std::string& separator);

// Each argument followed by the delimiter; "" for one argument or none (nothing to send).
std::string join(const std::vector<std::string>& arguments);

// Scans the tokens of a command string: "--word" names the command, a token starting
// "-f" makes the next token the path; the last of each kind wins.
Command parse(const std::string& commandString);

} // namespace CommandLine
