#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The command line of velmora-cli:
//   velmora-cli COMMAND --user EMAIL [--password-file FILE] [options] [FILE...]
struct CliOptions {
    // What the command line asks for: a command to run, or one of the texts.
    enum class Action { Run, Help, Version, ManPage };
    Action action = Action::Run;
    // Help: the command whose help is asked for; "" for the whole usage.
    std::string helpTopic;

    std::string command;
    std::string user;
    std::string passwordFile;
    std::string firstName;
    std::string lastName;
    std::vector<std::string> recipients; // --to a,b,c
    std::vector<std::string> revoked; // revoke --from a,b,c
    std::string until; // --until DATE as a UTC time "YYYY-MM-DDTHH:MM:SSZ"
    bool json = false; // access --json
    // decrypt: what to do with a file of other contents at the decrypted file's name.
    enum class Existing { Refuse, Overwrite, KeepBoth };
    Existing existing = Existing::Refuse; // --overwrite, --keep-both
    std::string message;
    std::vector<std::string> files;
    std::string accept; // contacts --accept ADDR
    // serve: how long the key server may stay unreachable before serve gives up; none with
    // --keep-trying.
    std::optional<std::chrono::seconds> giveUpAfter = std::chrono::minutes(10);
    // unlock: how long the key agent keeps the keys (--for 15m).
    std::chrono::seconds unlockFor = std::chrono::minutes(15);

    // Parses argv (without the program name). Returns an error text, or nothing on success.
    // -h/--help, "help [COMMAND]", --version and --man-page (the manual page, for the build)
    // set `action` and need nothing else.
    static std::optional<std::string> parse(const std::vector<std::string>& arguments, CliOptions& options);
    // --until's value as a UTC time: a date alone means the end of that day, a date and
    // time ("YYYY-MM-DDTHH:MM[:SS]") are local time unless they end in "Z". Nothing when the
    // text is neither.
    static std::optional<std::string> untilTime(const std::string& text);
};
