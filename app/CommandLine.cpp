#include "app/CommandLine.h"

namespace CommandLine {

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
    if (arguments.size() <= 1)
        return std::string();
    std::string joined;
    for (const auto& argument : arguments)
        joined += argument + kDelimiter;
    return joined;
}

Command parse(const std::string& commandString)
{
    Command command;
    const auto tokens = split(commandString, kDelimiter);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (token.size() < 2 || token[0] != '-')
            continue;
        if (token[1] == '-')
            command.name = token.substr(2);
        else if (token[1] == 'f' && i + 1 < tokens.size())
            command.path = tokens[i + 1];
    }
    return command;
}

} // namespace CommandLine
