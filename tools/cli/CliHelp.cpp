#include "tools/cli/CliHelp.h"

#include <sstream>
#include <vector>

namespace {

struct Command {
    const char* name;
    const char* synopsis; // after "velmora-cli NAME"
    const char* description; // lines of at most 72 characters
};

const std::vector<Command>& commands()
{
    static const std::vector<Command> table = {
        {"signup", "--user EMAIL --first NAME --last NAME",
         "Create an account on the key server. The key pair is made on this\n"
         "computer; the server only ever sees wrapped keys."},
        {"encrypt", "--user EMAIL [--to ADDR,... [--message TEXT]] FILE...",
         "Encrypt each FILE into FILE.velm next to it and register it with the\n"
         "key server; with --to, grant the addresses the right to decrypt it.\n"
         "Works without the server: the registration and the grant wait in the\n"
         "queue and are sent by the next command or Velmora that reaches it."},
        {"decrypt", "--user EMAIL [--overwrite | --keep-both] FILE...",
         "Decrypt each FILE.velm next to it. Your own files open without the\n"
         "server; someone else's file needs the server to re-encrypt its key.\n"
         "A file with other contents at the decrypted name is left as it is and\n"
         "the file is not decrypted, unless --overwrite replaces it or --keep-both\n"
         "saves the decrypted file beside it as \"NAME (2).EXT\"."},
        {"upgrade", "--user EMAIL FILE.velm...",
         "Rewrite each of your FILE.velm of the older format, which cannot detect\n"
         "changes, in the current format that does. The file id, key and capsule\n"
         "stay the same, so every grant still holds; the original is replaced\n"
         "only once the new file is complete. Needs no server."},
        {"grant", "--user EMAIL --to ADDR,... [--message TEXT] [--until DATE] FILE.velm",
         "Grant the addresses the right to decrypt your FILE.velm. The grant is\n"
         "queued and sent as soon as the server answers. --until ends it: DATE\n"
         "is YYYY-MM-DD (access ends with that day) or YYYY-MM-DDTHH:MM (local\n"
         "time; UTC with a final Z)."},
        {"revoke", "--user EMAIL --from ADDR,... FILE.velm",
         "Revoke the addresses' right to decrypt your FILE.velm: the server\n"
         "refuses their openings from now on, until you grant them again. A copy\n"
         "they already decrypted stays with them. Queued like a grant."},
        {"access", "--user EMAIL [--json] FILE.velm",
         "List who may decrypt your FILE.velm (granted on, expiry, last opened),\n"
         "then every opening asked of the server, answered or refused, newest\n"
         "first. --json prints the same for scripts. Needs the server."},
        {"serve", "--user EMAIL [--give-up-after SECONDS | --keep-trying]",
         "Answer the server's requests for re-encryption keys and send queued\n"
         "requests until SIGINT or SIGTERM, or until the server has not answered\n"
         "for SECONDS (600; exit status 4)."},
        {"queue", "--user EMAIL",
         "List the requests waiting to be sent, and those the server refused\n"
         "for good. Needs neither the server nor the password."},
        {"contacts", "--user EMAIL [--accept ADDR]",
         "List the contacts' pinned public keys; --accept trusts the changed key\n"
         "the server now names for ADDR."},
        {"signout", "--user EMAIL", "End every session of the account on the server (all devices)."},
        {"unlock", "--user EMAIL [--for TIME]",
         "Keep the account's unwrapped keys in memory for TIME (15m; such as\n"
         "90s, 15m, 2h; at most 24h) so that the commands that follow do not ask\n"
         "for the password. A small agent of your own holds them, reachable only\n"
         "by your user through a socket in $XDG_RUNTIME_DIR/velmora/."},
        {"lock", "--user EMAIL", "Forget the unlocked keys at once (end the agent)."},
        {"help", "[COMMAND]", "Print this help, or the help of COMMAND."},
    };
    return table;
}

const char* const kOptions = "  --user EMAIL          the account (required by every command but help)\n"
                             "  --password-file FILE  read the password from the first line of FILE\n"
                             "  --json                access: print JSON\n"
                             "  -h, --help            print the help (of the command given) and exit\n"
                             "  --version             print the version and exit\n";

const char* const kPassword = "The password comes from VELMORA_PASSWORD, --password-file FILE, or a\n"
                              "prompt on the terminal without echo.\n";

const char* const kStatuses = "  0  success\n"
                              "  1  the command failed\n"
                              "  2  usage error\n"
                              "  3  requests stay queued until the key server can be reached\n"
                              "  4  serve gave up on a key server that stopped answering\n"
                              "  130  interrupted (Ctrl-C); no partial output is left\n";

std::string commandBlock(const Command& c)
{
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
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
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
        const auto gap = line.find("  ", start);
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
    for (const auto& c : commands())
        text += commandBlock(c);
    text += std::string("\nOptions:\n") + kOptions + "\n" + kPassword + "\nExit status:\n" + kStatuses;
    return text;
}

std::string command(const std::string& name)
{
    for (const auto& c : commands())
        if (name == c.name)
            return std::string("usage: velmora-cli ") + c.name + " " + c.synopsis + "\n\n" + c.description + "\n";
    return std::string();
}

std::string hint()
{
    return "Try 'velmora-cli --help' for more information.\n";
}

bool isCommand(const std::string& name)
{
    for (const auto& c : commands())
        if (name == c.name)
            return true;
    return false;
}

std::string manPage(const std::string& version)
{
    std::string page = ".TH VELMORA-CLI 1 \"\" \"velmora-cli " + roff(version) + "\" \"User Commands\"\n";
    page += ".SH NAME\nvelmora\\-cli \\- encrypt files and share them through a Velmora key server\n";
    page +=
        ".SH SYNOPSIS\n.B velmora\\-cli\n" + roff("COMMAND --user EMAIL [--password-file FILE] [options] [FILE...]\n");
    page += ".SH DESCRIPTION\n" +
        roff(paragraph("Velmora encrypts files and grants other people, named by e-mail address,\n"
                       "the right to decrypt them, through a key server.")) +
        ".SH COMMANDS\n";
    for (const auto& c : commands()) {
        page += std::string(".TP\n\\fB") + c.name + "\\fR " + roff(c.synopsis) + "\n";
        page += roff(paragraph(c.description));
    }
    page += ".SH OPTIONS\n" + taggedList(kOptions);
    page += ".SH PASSWORD\n" + roff(paragraph(kPassword));
    page += ".SH EXIT STATUS\n" + taggedList(kStatuses);
    return page;
}

} // namespace CliHelp
