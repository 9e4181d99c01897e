/*
 * Carries argument vectors between processes as one string and back. encode writes kEncodedPrefix
 * followed by length-prefixed arguments. tokens decodes that form, or else splits plain text on
 * kDelimiter. parse then reads "--name" flags and "-f path" pairs from the tokens.
 * withAbsolutePaths resolves the "-f" paths against a directory before encoding, since the
 * receiver runs elsewhere. batchPaths splits one argument on kBatchSeparator into absolute paths.
 */
#include "app/CommandLine.h"

#include <cctype>
#include <cstring>
#include <filesystem>

namespace CommandLine {
namespace {

// The arguments of an encoded string; empty when it is damaged.
std::vector<std::string> decode(const std::string& text, std::size_t position)
{
    std::vector<std::string> arguments;
    while (position < text.size()) {
        const auto colon = text.find(':', position);
        // A field is a decimal length of one to ten digits, a colon, then that many bytes:
        // "3:abc0:" gives "abc" and an empty argument. Any malformed field voids the whole result.
        if (colon == std::string::npos || colon == position || colon - position > 10)
            return {};
        std::size_t length = 0;
        for (std::size_t i = position; i < colon; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return {};
            length = length * 10 + static_cast<std::size_t>(text[i] - '0');
        }
        // The length is checked against what remains after the colon, so an oversized value is
        // refused before colon + 1 + length is computed.
        if (length > text.size() - colon - 1)
            return {};
        arguments.push_back(text.substr(colon + 1, length));
        position = colon + 1 + length;
    }
    return arguments;
}

} // namespace

// Empty pieces are kept: "a;;b" split on ";" gives "a", "", "b", and text without the separator
// gives one piece, the text itself.
std::vector<std::string> split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        const auto found = text.find(separator, start);
        if (found == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, found - start));
        start = found + separator.size();
    }
}

std::string join(const std::vector<std::string>& arguments)
{
    // A lone program path or nothing joins to an empty string; otherwise every argument, the last
    // included, is followed by kDelimiter.
    if (arguments.size() <= 1)
        return std::string();
    std::string joined;
    for (const auto& argument : arguments)
        joined += argument + kDelimiter;
    return joined;
}

std::string encode(const std::vector<std::string>& arguments)
{
    // Gives the same empty result as join for zero or one argument. ["x","ab"] becomes
    // kEncodedPrefix + "1:x2:ab".
    if (arguments.size() <= 1)
        return std::string();
    std::string encoded = kEncodedPrefix;
    for (const auto& argument : arguments)
        encoded += std::to_string(argument.size()) + ":" + argument;
    return encoded;
}

std::vector<std::string> tokens(const std::string& commandString)
{
    const std::size_t prefix = std::strlen(kEncodedPrefix);
    // A string carrying the prefix is only decoded: if it is damaged the result is empty, never a
    // split of the raw text.
    if (commandString.compare(0, prefix, kEncodedPrefix) == 0)
        return decode(commandString, prefix);
    return split(commandString, kDelimiter);
}

std::vector<std::string> batchPaths(const std::string& argument, const std::function<bool(const std::string&)>& exists)
{
    const auto isAbsolute = [](const std::string& path) {
        // A path counts as absolute if it starts with '/', or with a drive letter and colon
        // followed by a slash or backslash, or with two backslashes.
        if (!path.empty() && path[0] == '/')
            return true;
        if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
            (path[2] == '\\' || path[2] == '/'))
            return true;
        return path.compare(0, 2, "\\\\") == 0;
    };
    const std::vector<std::string> pieces = split(argument, kBatchSeparator);
    // A run of two or more pieces that names something: a separator inside a real name.
    for (std::size_t first = 0; first + 1 < pieces.size(); ++first) {
        std::string joined = pieces[first];
        for (std::size_t last = first + 1; last < pieces.size(); ++last) {
            joined += kBatchSeparator + pieces[last];
            if (exists(joined))
                return {};
        }
    }
    std::vector<std::string> paths;
    // Relative pieces are dropped, not resolved.
    for (const auto& piece : pieces)
        if (isAbsolute(piece))
            paths.push_back(piece);
    return paths;
}

std::vector<std::string> withAbsolutePaths(const std::vector<std::string>& arguments,
                                           const std::string& workingDirectory)
{
    std::vector<std::string> result = arguments;
    if (workingDirectory.empty())
        return result;
    // Index 0 is the program; the scan matches parse(): a token starting "-f" makes the next
    // token a path.
    for (std::size_t i = 1; i + 1 < result.size(); ++i) {
        const std::string& token = result[i];
        // Any token whose first two characters are "-f" counts, for example "-file". The bound i +
        // 1 leaves a trailing flag without a path untouched.
        if (token.size() < 2 || token[0] != '-' || token[1] != 'f')
            continue;
        std::string& path = result[++i];
        if (!path.empty() && !std::filesystem::path(path).is_absolute())
            path = (std::filesystem::path(workingDirectory) / path).lexically_normal().string();
    }
    return result;
}

Command parse(const std::string& commandString)
{
    Command command;
    const auto all = tokens(commandString);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string& token = all[i];
        // Tokens not starting with '-' are skipped, including the program path at index 0. A later
        // "--name" replaces an earlier one.
        if (token.size() < 2 || token[0] != '-')
            continue;
        if (token[1] == '-') {
            command.name = token.substr(2);
        } else if (token[1] == 'f' && i + 1 < all.size()) {
            // path keeps only the last "-f" value while paths collects every one in order. The ++i
            // stops a path beginning with '-' from being read as a flag.
            command.path = all[i + 1];
            command.paths.push_back(command.path);
            ++i;
        }
    }
    return command;
}

} // namespace CommandLine
