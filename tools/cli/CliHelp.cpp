/*
 * Builds the usage text, the help for one command and a roff manual page from the command table
 * and three fixed text blocks. Plain help prints each command's description lines indented as
 * written. The manual page joins each description into one paragraph, escapes it for roff, and
 * turns the option and exit-status blocks into tagged paragraphs. Those blocks must keep the
 * layout taggedList splits on: two leading spaces, the tag, at least two spaces, then the text.
 */
#include "tools/cli/CliHelp.h"

#include "tools/cli/CliCommand.h"

#include <sstream>
#include <vector>

namespace {

const char* const kOptions = "  --user EMAIL          the account (required by every command but help)\n"
                             "  --password-file FILE  read the password from the first line of FILE\n"
                             "  --json                access: print JSON\n"
                             "  -h, --help            print the help (of the command given) and exit\n"
                             "  --version             print the version and exit\n";

const char* const kPassword = "The password comes from VELMORA_PASSWORD, --password-file FILE, or a\n"
                              "prompt on the terminal without echo.\n";

// Uses the same layout as kOptions, so taggedList can split each line into a tag and its text.
const char* const kStatuses = "  0  success\n"
                              "  1  the command failed\n"
                              "  2  usage error\n"
                              "  3  requests stay queued until the key server can be reached\n"
                              "  4  serve gave up on a key server that stopped answering\n"
                              "  130  interrupted (Ctrl-C); no partial output is left\n";

std::string commandBlock(const CliCommand& c)
{
    // The name and synopsis line comes first, then each description line indented by six spaces.
    std::string block = std::string("  ") + c.name + " " + c.synopsis + "\n";
    std::istringstream lines(c.description);
    for (std::string line; std::getline(lines, line);)
        block += "      " + line + "\n";
    return block;
}

// roff text: backslashes doubled, hyphens as minus signs, no line starting with a control
// character.
std::string roff(const std::string& text)
{
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // A leading dot or quote would start a roff request; \& before it keeps it as text.
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        // roff prints \e as a backslash and \- as a minus sign.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        lineStart = c == '\n';
    }
    return out;
}

// The description's lines joined into one paragraph for the formatter to fill.
std::string paragraph(const std::string& text)
{
    std::string joined;
    for (char c : text)
        joined += c == '\n' ? ' ' : c;
    // Drops the space that a final newline leaves, as in kPassword, so the paragraph ends in
    // exactly one newline.
    while (!joined.empty() && joined.back() == ' ')
        joined.pop_back();
    return joined + "\n";
}

// Lines "  a  b" as tagged paragraphs: a as the tag, b as the text.
std::string taggedList(const std::string& table)
{
    std::string out;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(' ');
        // The tag ends at the first double space, so "-h, --help" stays one tag. For example, "  2
        // usage error" splits at 3 into the tag "2" and the text from 5, "usage error".
        const auto gap = line.find("  ", start);
        // Lines without both a tag and a text are skipped rather than printed wrongly.
        if (start == std::string::npos || gap == std::string::npos)
            continue;
        const auto text = line.find_first_not_of(' ', gap);
        out += ".TP\n\\fB" + roff(line.substr(start, gap - start)) + "\\fR\n";
        out += roff(line.substr(text) + "\n");
    }
    return out;
}

} // namespace

namespace CliHelp {

std::string usage()
{
    std::string text = "usage: velmora-cli COMMAND --user EMAIL [--password-file FILE] [options] [FILE...]\n"
                       "       velmora-cli help [COMMAND] | --help | --version\n\n"
                       "Velmora encrypts files and grants other people, named by e-mail address,\n"
                       "the right to decrypt them, through a key server.\n\n"
                       "Commands:\n";
    for (const auto& c : CliCommand::all())
        text += commandBlock(c);
    text += std::string("\nOptions:\n") + kOptions + "\n" + kPassword + "\nExit status:\n" + kStatuses;
    return text;
}

std::string command(const std::string& name)
{
    const CliCommand* c = CliCommand::find(name);
    // An unknown name gives an empty string; isCommand gives the same answer as a bool.
    if (!c)
        return std::string();
    return std::string("usage: velmora-cli ") + c->name + " " + c->synopsis + "\n\n" + c->description + "\n";
}

std::string hint()
{
    return "Try 'velmora-cli --help' for more information.\n";
}

bool isCommand(const std::string& name)
{
    return CliCommand::find(name) != nullptr;
}

std::string manPage(const std::string& version)
{
    // The date field is left empty.
    std::string page = ".TH VELMORA-CLI 1 \"\" \"velmora-cli " + roff(version) + "\" \"User Commands\"\n";
    page += ".SH NAME\nvelmora\\-cli \\- encrypt files and share them through a Velmora key server\n";
    page +=
        ".SH SYNOPSIS\n.B velmora\\-cli\n" + roff("COMMAND --user EMAIL [--password-file FILE] [options] [FILE...]\n");
    page += ".SH DESCRIPTION\n" +
        roff(paragraph("Velmora encrypts files and grants other people, named by e-mail address,\n"
                       "the right to decrypt them, through a key server.")) +
        ".SH COMMANDS\n";
    for (const auto& c : CliCommand::all()) {
        // Each command becomes a tagged paragraph, with the bold name and escaped synopsis as the
        // tag and the joined description as the text.
        page += std::string(".TP\n\\fB") + c.name + "\\fR " + roff(c.synopsis) + "\n";
        page += roff(paragraph(c.description));
    }
    page += ".SH OPTIONS\n" + taggedList(kOptions);
    page += ".SH PASSWORD\n" + roff(paragraph(kPassword));
    page += ".SH EXIT STATUS\n" + taggedList(kStatuses);
    return page;
}

} // namespace CliHelp
