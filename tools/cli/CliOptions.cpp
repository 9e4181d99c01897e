#include "tools/cli/CliOptions.h"

#include <set>

namespace {

std::vector<std::string> splitAddresses(const std::string& text)
{
    std::vector<std::string> addresses;
    std::string current;
    for (char c : text + ",") {
        if (c == ',') {
            const auto first = current.find_first_not_of(" \t");
            if (first != std::string::npos)
                addresses.push_back(current.substr(first, current.find_last_not_of(" \t") - first + 1));
            current.clear();
        } else {
            current += c;
        }
    }
    return addresses;
}

std::optional<long long> parseSeconds(const std::string& text)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long long value = std::stoll(text);
    return value > 0 ? std::optional<long long>(value) : std::nullopt;
}

} // namespace

const char* CliOptions::usage()
{
    return "usage: velmora-cli COMMAND --user EMAIL [--password-file FILE] ...\n"
           "  signup  --user EMAIL --first NAME --last NAME\n"
           "  encrypt --user EMAIL FILE... [--to ADDR,... [--message TEXT]]\n"
           "  decrypt --user EMAIL FILE...\n"
           "  grant   --user EMAIL FILE --to ADDR,... [--message TEXT]\n"
           "  serve   --user EMAIL [--give-up-after SECONDS | --keep-trying]\n"
           "                              answer the server's requests for re-encryption keys\n"
           "                              and send queued requests until SIGINT/SIGTERM, or until\n"
           "                              the server has been unreachable for SECONDS (600)\n"
           "  queue   --user EMAIL        list the requests waiting to be sent and those refused\n"
           "  contacts --user EMAIL [--accept ADDR]\n"
           "                              list the contacts' pinned public keys; --accept trusts\n"
           "                              the changed key the server now names for ADDR\n"
           "  signout --user EMAIL        end every session of the account (all devices)\n"
           "The password comes from VELMORA_PASSWORD, --password-file FILE, or a prompt.\n";
}

std::optional<std::string> CliOptions::parse(const std::vector<std::string>& arguments, CliOptions& options)
{
    static const std::set<std::string> commands = {"signup", "encrypt", "decrypt",  "grant",
                                                   "serve",  "queue",   "contacts", "signout"};
    if (arguments.empty())
        return std::string("no command given");
    options.command = arguments[0];
    if (!commands.count(options.command))
        return "unknown command \"" + options.command + "\"";

    bool onlyFiles = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (onlyFiles || argument.empty() || argument[0] != '-') {
            options.files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            onlyFiles = true;
            continue;
        }
        if (argument == "--keep-trying") {
            options.giveUpAfter.reset();
            continue;
        }
        if (i + 1 >= arguments.size())
            return argument + " needs a value";
        const std::string& value = arguments[++i];
        if (argument == "--user")
            options.user = value;
        else if (argument == "--password-file")
            options.passwordFile = value;
        else if (argument == "--first")
            options.firstName = value;
        else if (argument == "--last")
            options.lastName = value;
        else if (argument == "--to")
            options.recipients = splitAddresses(value);
        else if (argument == "--message")
            options.message = value;
        else if (argument == "--accept" && options.command == "contacts")
            options.accept = value;
        else if (argument == "--give-up-after") {
            const auto seconds = parseSeconds(value);
            if (!seconds)
                return "--give-up-after needs a number of seconds, not \"" + value + "\"";
            options.giveUpAfter = std::chrono::seconds(*seconds);
        } else
            return "unknown option " + argument;
    }

    if (options.user.empty())
        return std::string("--user EMAIL is required");
    const std::string& c = options.command;
    if (c == "signup" && (options.firstName.empty() || options.lastName.empty()))
        return std::string("signup needs --first NAME and --last NAME");
    if ((c == "encrypt" || c == "decrypt") && options.files.empty())
        return c + " needs at least one FILE";
    if (c == "grant" && (options.files.size() != 1 || options.recipients.empty()))
        return std::string("grant needs one FILE and --to ADDR,...");
    if ((c == "signup" || c == "serve" || c == "queue" || c == "contacts" || c == "signout") && !options.files.empty())
        return c + " takes no FILE";
    if (!options.message.empty() && options.recipients.empty())
        return std::string("--message needs --to");
    return std::nullopt;
}
