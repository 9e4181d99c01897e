#pragma once

#include <string>
#include <vector>

// The command grammar shared by the process arguments and the command channel.
//
// A command string carries the arguments of one process. Current senders write them
// length-prefixed (encode), so every argument, a path above all, comes back as exactly one
// token whatever characters it holds. Strings of older senders (each argument followed by
// kDelimiter) are still read.
namespace CommandLine {

// Separator after every argument in a command string of older senders.
constexpr const char* kDelimiter = ":::delim:::";
// Separator of the paths of a batch encryption.
constexpr const char* kBatchSeparator = ",,,:::,,,";
// Opens a length-prefixed command string; no path or older string starts with it.
constexpr const char* kEncodedPrefix = "\x1fvelmora-arguments-1\x1f";

struct Command {
    std::string name; // the word after "--", e.g. "encrypt"
    std::string path; // the token after "-f"
};

// Splits text at every occurrence of separator, keeping empty pieces.
std::vector<std::string> split(const std::string& text, const std::string& separator);

// The older form: each argument followed by the delimiter; "" for one argument or none.
std::string join(const std::vector<std::string>& arguments);

// The current form: kEncodedPrefix, then per argument its byte length in decimal, ':' and
// the bytes; "" for one argument or none (nothing to send).
std::string encode(const std::vector<std::string>& arguments);

// The arguments of a command string of either form; empty for a damaged encoded string.
std::vector<std::string> tokens(const std::string& commandString);

// The paths of a batch argument (joined by kBatchSeparator). Only absolute paths count: the
// file manager sends nothing else, and a file name holding the separator cannot smuggle in a
// second (relative) path this way. Empty pieces are dropped.
std::vector<std::string> batchPaths(const std::string& argument);

// Scans the tokens of a command string: "--word" names the command, a token starting
// "-f" makes the next token the path (that token is never read as an option); the last of
// each kind wins.
Command parse(const std::string& commandString);

} // namespace CommandLine
