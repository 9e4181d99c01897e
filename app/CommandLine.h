#pragma once

#include <functional>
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
    std::string path; // the token after the last "-f"
    std::vector<std::string> paths; // the token after every "-f", in order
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

// The paths of a batch argument of older senders (joined by kBatchSeparator). Only absolute
// paths count: the file manager sends nothing else. Empty pieces are dropped. A name may hold
// the separator itself, so the split must never invent a path: when consecutive pieces joined
// by the separator name something that `exists`, the pieces cannot be told apart and nothing
// is returned. (Current senders pass each path as its own "-f" argument.)
std::vector<std::string> batchPaths(const std::string& argument, const std::function<bool(const std::string&)>& exists);

// The arguments with every path (the token after "-f") made absolute against `workingDirectory`,
// so that a running instance, whose own directory differs, finds the files the caller named.
// Absolute paths are kept as they are; "" for workingDirectory leaves relative paths alone.
std::vector<std::string> withAbsolutePaths(const std::vector<std::string>& arguments,
                                           const std::string& workingDirectory);

// Scans the tokens of a command string: "--word" names the command, a token starting
// "-f" makes the next token a path (that token is never read as an option); the last command
// word wins, and every path is kept.
Command parse(const std::string& commandString);

} // namespace CommandLine
