/*
 * Turns velmora-cli's arguments into a CliOptions. parse first lets parseTextRequest claim help,
 * version and man-page requests, then looks up the command and walks the rest with parseArguments.
 * parseArguments tries parseFlag for options without a value and otherwise parseValue, which hands
 * time values to parseTimeOption; cross-option rules are checked last. Every helper writes into
 * the same CliOptions and returns an error text or nothing, and the first error ends parsing.
 * takesValue lists the same eleven options that parseValue reads, so the request scan can skip
 * their values.
 */
#include "tools/cli/CliOptions.h"

#include "tools/cli/CliCommand.h"
#include "tools/cli/CliHelp.h"

#include <QDateTime>
#include <QString>

#include <set>
#include <vector>

namespace {

// Splits on commas and trims spaces and tabs from each piece; blank pieces are dropped, so " a@x ,
// ,b@y" gives {"a@x", "b@y"}.
std::vector<std::string> splitAddresses(const std::string& text)
{
    std::vector<std::string> addresses;
    std::string current;
    // The appended comma flushes the last piece through the same branch as the others.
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

// Only 1 to 9 decimal digits with a value above zero pass, so "0", "-5" and "+5" give nothing. The
// 9-digit cap keeps stoll in range and keeps parseDuration's product with 3600 well inside long
// long.
std::optional<long long> parseSeconds(const std::string& text)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long long value = std::stoll(text);
    return value > 0 ? std::optional<long long>(value) : std::nullopt;
}

// Lets parseTextRequest step over an option's value, so in "--message --help" the second word is
// the message and not a help request.
bool takesValue(const std::string& option)
{
    static const std::set<std::string> withValue = {"--user", "--password-file", "--first",         "--last",
                                                    "--to",   "--message",       "--give-up-after", "--accept",
                                                    "--for",  "--from",          "--until"};
    return withValue.count(option) > 0;
}

// "90s", "15m", "2h" or plain seconds; at most 24 hours.
std::optional<long long> parseDuration(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    // A trailing s, m or h is stripped and sets the multiplier; without one the whole text is
    // seconds, e.g. "15m" gives number "15" and unit 60, which is 900.
    long long unit = 1;
    std::string number = text;
    switch (text.back()) {
    case 's':
        number.pop_back();
        break;
    case 'm':
        unit = 60;
        number.pop_back();
        break;
    case 'h':
        unit = 3600;
        number.pop_back();
        break;
    default:
        break;
    }
    const auto value = parseSeconds(number);
    // "24h" gives 86400 and passes, while "1441m" gives 86460 and fails; a bare "m" leaves an
    // empty number, which parseSeconds rejects.
    if (!value || *value * unit > 24 * 3600)
        return std::nullopt;
    return *value * unit;
}

// -h/--help, --version and --man-page anywhere before "--" (and not an option's value) win
// over everything else. Returns "" for such a request, an error text, or nothing.
std::optional<std::string> parseTextRequest(const std::vector<std::string>& arguments, CliOptions& options)
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Words after "--" are files, so a file named "--help" is not a request.
        if (argument == "--")
            break;
        if (takesValue(argument)) {
            ++i;
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            options.action = CliOptions::Action::Help;
            // In "COMMAND --help" a known first word other than help becomes the topic; otherwise
            // the whole usage is shown.
            if (!arguments.empty() && CliHelp::isCommand(arguments[0]) && arguments[0] != "help")
                options.helpTopic = arguments[0];
            return std::string();
        }
        if (argument == "--version") {
            options.action = CliOptions::Action::Version;
            return std::string();
        }
        if (argument == "--man-page") {
            options.action = CliOptions::Action::ManPage;
            return std::string();
        }
    }
    // "help" as the command word: at most one topic, and "help help" clears the topic so the whole
    // usage is shown.
    if (!arguments.empty() && arguments[0] == "help") {
        if (arguments.size() > 2)
            return std::string("help takes one COMMAND at most");
        options.action = CliOptions::Action::Help;
        if (arguments.size() == 2) {
            if (!CliHelp::isCommand(arguments[1]))
                return "no help for \"" + arguments[1] + "\": not a command";
            options.helpTopic = arguments[1] == "help" ? std::string() : arguments[1];
        }
        return std::string();
    }
    // Nothing here tells parse to go on with ordinary parsing.
    return std::nullopt;
}

// The options that take no value. Returns whether `argument` was one, or a usage error.
std::optional<std::string> parseFlag(const std::string& argument, const CliCommand& command, CliOptions& options,
                                     bool& handled)
{
    // Each matching branch leaves handled true; only the final else clears it.
    handled = true;
    // Accepted for every command; it clears the ten-minute default so serve never gives up.
    if (argument == "--keep-trying") {
        options.giveUpAfter.reset();
    } else if (argument == "--json" && command.takes(argument)) {
        options.json = true;
    } else if ((argument == "--overwrite" || argument == "--keep-both") && command.takes(argument)) {
        const auto wanted =
            argument == "--overwrite" ? CliOptions::Existing::Overwrite : CliOptions::Existing::KeepBoth;
        // Repeating the same flag is allowed; only the other flag after a choice is an error.
        if (options.existing != CliOptions::Existing::Refuse && options.existing != wanted)
            return std::string("--overwrite and --keep-both exclude each other");
        options.existing = wanted;
    } else {
        handled = false;
    }
    return std::nullopt;
}

// The options whose value needs checking: --until, --for, --give-up-after.
std::optional<std::string> parseTimeOption(const std::string& argument, const std::string& value, CliOptions& options)
{
    if (argument == "--until") {
        const auto until = CliOptions::untilTime(value);
        if (!until)
            return "--until needs a date (YYYY-MM-DD) or a date and time (YYYY-MM-DDTHH:MM), not \"" + value + "\"";
        // untilTime returns UTC text, so it is compared against the current UTC time; a time
        // already past is refused.
        if (QDateTime::fromString(QString::fromStdString(*until), Qt::ISODate) <= QDateTime::currentDateTimeUtc())
            return "--until " + value + " lies in the past";
        options.until = *until;
    } else if (argument == "--for") {
        const auto seconds = parseDuration(value);
        if (!seconds)
            return "--for needs a time such as 90s, 15m or 2h (at most 24h), not \"" + value + "\"";
        options.unlockFor = std::chrono::seconds(*seconds);
    } else {
        // The remaining case is --give-up-after, limited only by parseSeconds' nine digits.
        const auto seconds = parseSeconds(value);
        if (!seconds)
            return "--give-up-after needs a number of seconds, not \"" + value + "\"";
        options.giveUpAfter = std::chrono::seconds(*seconds);
    }
    return std::nullopt;
}

// An option and its value; a usage error for an option the command does not take.
std::optional<std::string> parseValue(const std::string& argument, const std::string& value, const CliCommand& command,
                                      CliOptions& options)
{
    // The first six options are accepted for any command; --from, --accept and --for only where
    // command.takes allows them. A repeat replaces the earlier value, and a second --to replaces
    // the whole list.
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
    else if (argument == "--from" && command.takes(argument))
        options.revoked = splitAddresses(value);
    else if (argument == "--accept" && command.takes(argument))
        options.accept = value;
    else if (argument == "--until" || argument == "--give-up-after" || (argument == "--for" && command.takes(argument)))
        return parseTimeOption(argument, value, options);
    else
        return "unknown option " + argument;
    return std::nullopt;
}

// The arguments after the command: options, and files (anything after "--" is a file).
std::optional<std::string> parseArguments(const std::vector<std::string>& arguments, const CliCommand& command,
                                          CliOptions& options)
{
    // Starts at 1 because index 0 is the command name.
    bool onlyFiles = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Empty words and words not starting with '-' are files.
        if (onlyFiles || argument.empty() || argument[0] != '-') {
            options.files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            onlyFiles = true;
            continue;
        }
        bool handled = false;
        if (auto error = parseFlag(argument, command, options, handled))
            return error;
        if (handled)
            continue;
        if (i + 1 >= arguments.size())
            return argument + " needs a value";
        // The next word is taken as the value even when it starts with '-', e.g. "--message -x".
        if (auto error = parseValue(argument, arguments[++i], command, options))
            return error;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> CliOptions::parse(const std::vector<std::string>& arguments, CliOptions& options)
{
    // An empty text means a text request was recognized and succeeds; a non-empty one is a usage
    // error from "help".
    if (auto request = parseTextRequest(arguments, options))
        return request->empty() ? std::nullopt : request;
    if (arguments.empty())
        return std::string("no command given");
    options.command = arguments[0];
    const CliCommand* command = CliCommand::find(options.command);
    // A table entry without a handler is reported as unknown, just like a missing one.
    if (!command || !command->handler)
        return "unknown command \"" + options.command + "\"";
    if (auto error = parseArguments(arguments, *command, options))
        return error;

    // Every command that runs needs --user, checked only after all arguments are parsed.
    if (options.user.empty())
        return std::string("--user EMAIL is required");
    // The command's own checks run before the general --message and --until rules below.
    if (auto error = command->check(options))
        return error;
    if (!options.message.empty() && options.recipients.empty())
        return std::string("--message needs --to");
    if (!options.until.empty() && options.recipients.empty())
        return std::string("--until needs --to");
    return std::nullopt;
}

std::optional<std::string> CliOptions::untilTime(const std::string& text)
{
    const QString value = QString::fromStdString(text);
    QDateTime time;
    // A date alone means the last second of that day in local time: the next day's local midnight
    // minus one second.
    if (text.size() == 10) {
        const QDate day = QDate::fromString(value, Qt::ISODate);
        if (!day.isValid())
            return std::nullopt;
        time = QDateTime(day.addDays(1), QTime(0, 0), Qt::LocalTime).addSecs(-1);
    } else if (text.size() >= 16 && text[10] == 'T') {
        time = QDateTime::fromString(value, Qt::ISODate);
        if (!time.isValid())
            return std::nullopt;
    }
    // Catches every other length, which leaves time invalid.
    if (!time.isValid())
        return std::nullopt;
    // Always written to the second with a trailing "Z", the form kept in CliOptions::until.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toStdString();
}
