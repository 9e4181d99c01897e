#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The command line of velmora-cli:
//   velmora-cli COMMAND --user EMAIL [--password-file FILE] [options] [FILE...]
struct CliOptions {
    std::string command;
    std::string user;
    std::string passwordFile;
    std::string firstName;
    std::string lastName;
    std::vector<std::string> recipients; // --to a,b,c
    std::string message;
    std::vector<std::string> files;
    std::string accept; // contacts --accept ADDR
    // serve: how long the key server may stay unreachable before serve gives up; none with
    // --keep-trying.
    std::optional<std::chrono::seconds> giveUpAfter = std::chrono::minutes(10);

    // Parses argv (without the program name). Returns an error text, or nothing on success.
    static std::optional<std::string> parse(const std::vector<std::string>& arguments, CliOptions& options);

    static const char* usage();
};
