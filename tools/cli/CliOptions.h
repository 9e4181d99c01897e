#pragma once

#include <optional>
#include <string>
#include <vector>

// The command line of velmora-cli:
//   velmora-cli COMMAND --user EMAIL [--password-file FILE] [options] [FILE...]
struct CliOptions
{
    std::string command;
    std::string user;
    std::string passwordFile;
    std::string firstName;
    std::string lastName;
    std::vector<std::string> recipients; // --to a,b,c
    std::string message;
    std::vector<std::string> files;

    // Parses argv (without the program name). Returns an error text, or nothing on success.
    static std::optional<std::string> parse(const std::vector<std::string>& arguments, CliOptions& options);

    static const char* usage();
};
