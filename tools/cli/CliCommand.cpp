/*
 * Holds the table of command-line commands and the argument checks its rows name. Parsing, help
 * and dispatch read rows through all() and find(). A row gives the synopsis and description that
 * help prints, the options only that command accepts, how it signs in, and whether it handles stop
 * signals itself. It also gives a check that turns the parsed options into a usage error message
 * or nothing, and the member handler to run. The row order is the order help prints.
 */
#include "tools/cli/CliCommand.h"

#include "tools/cli/CliOptions.h"
#include "tools/cli/VelmoraCli.h"

#include <algorithm>

namespace {

using Check = std::optional<std::string>;

// Each check returns the usage error text, or nullopt when the options fit; this message names the
// command from options.command.
Check noFile(const CliOptions& options)
{
    if (!options.files.empty())
        return options.command + " takes no FILE";
    return std::nullopt;
}

// Used by the commands that work file by file; there is no upper limit.
Check someFiles(const CliOptions& options)
{
    if (options.files.empty())
        return options.command + " needs at least one FILE";
    return std::nullopt;
}

// Names are checked before files, so a call missing both gets the names message.
Check signUpNames(const CliOptions& options)
{
    if (options.firstName.empty() || options.lastName.empty())
        return std::string("signup needs --first NAME and --last NAME");
    return noFile(options);
}

// Requires exactly one file and a non-empty recipient list. The message names grant itself, so
// this check suits only that row.
Check grantTargets(const CliOptions& options)
{
    if (options.files.size() != 1 || options.recipients.empty())
        return std::string("grant needs one FILE and --to ADDR,...");
    return std::nullopt;
}

// Same shape as grantTargets, over the revoked addresses instead of the recipients.
Check revokeTargets(const CliOptions& options)
{
    if (options.files.size() != 1 || options.revoked.empty())
        return std::string("revoke needs one FILE and --from ADDR,...");
    return std::nullopt;
}

// Used by access, which works on a single encrypted file.
Check oneFile(const CliOptions& options)
{
    if (options.files.size() != 1)
        return options.command + " needs one FILE";
    return std::nullopt;
}

// Accepts any command line; only the help row uses it, and that row has no handler.
Check anything(const CliOptions&)
{
    return std::nullopt;
}

} // namespace

using S = CliCommand::SignIn;

// Name, synopsis, help text, the options of its own, how it signs in, whether it waits for the
// stop signals, its check and its handler.
// clang-format off
const std::vector<CliCommand> CliCommand::table = {
    {"signup", "--user EMAIL --first NAME --last NAME",
     "Create an account on the key server. The key pair is made on this\n"
     "computer; the server only ever sees wrapped keys.",
     {}, S::Itself, false, signUpNames, &VelmoraCli::signUp},
    {"encrypt", "--user EMAIL [--to ADDR,... [--message TEXT]] FILE...",
     "Encrypt each FILE into FILE.velm next to it and register it with the\n"
     "key server; with --to, grant the addresses the right to decrypt it.\n"
     "Works without the server: the registration and the grant wait in the\n"
     "queue and are sent by the next command or Velmora that reaches it.",
     {}, S::OfflineToo, false, someFiles, &VelmoraCli::encrypt},
    {"decrypt", "--user EMAIL [--overwrite | --keep-both] FILE...",
     "Decrypt each FILE.velm next to it. Your own files open without the\n"
     "server; someone else's file needs the server to re-encrypt its key.\n"
     "A file with other contents at the decrypted name is left as it is and\n"
     "the file is not decrypted, unless --overwrite replaces it or --keep-both\n"
     "saves the decrypted file beside it as \"NAME (2).EXT\".",
     {"--overwrite", "--keep-both"}, S::OfflineToo, false, someFiles, &VelmoraCli::decrypt},
    {"upgrade", "--user EMAIL FILE.velm...",
     "Rewrite each of your FILE.velm of the older format, which cannot detect\n"
     "changes, in the current format that does. The file id, key and capsule\n"
     "stay the same, so every grant still holds; the original is replaced\n"
     "only once the new file is complete. Needs no server.",
     {}, S::OfflineToo, false, someFiles, &VelmoraCli::upgrade},
    {"grant", "--user EMAIL --to ADDR,... [--message TEXT] [--until DATE] FILE.velm",
     "Grant the addresses the right to decrypt your FILE.velm. The grant is\n"
     "queued and sent as soon as the server answers. --until ends it: DATE\n"
     "is YYYY-MM-DD (access ends with that day) or YYYY-MM-DDTHH:MM (local\n"
     "time; UTC with a final Z).",
     {}, S::OfflineToo, false, grantTargets, &VelmoraCli::grant},
    {"revoke", "--user EMAIL --from ADDR,... FILE.velm",
     "Revoke the addresses' right to decrypt your FILE.velm: the server\n"
     "refuses their openings from now on, until you grant them again. A copy\n"
     "they already decrypted stays with them. Queued like a grant.",
     {"--from"}, S::OfflineToo, false, revokeTargets, &VelmoraCli::revoke},
    {"access", "--user EMAIL [--json] FILE.velm",
     "List who may decrypt your FILE.velm (granted on, expiry, last opened),\n"
     "then every opening asked of the server, answered or refused, newest\n"
     "first. --json prints the same for scripts. Needs the server.",
     {"--json"}, S::OfflineToo, false, oneFile, &VelmoraCli::access},
    {"serve", "--user EMAIL [--give-up-after SECONDS | --keep-trying]",
     "Answer the server's requests for re-encryption keys and send queued\n"
     "requests until SIGINT or SIGTERM, or until the server has not answered\n"
     "for SECONDS (600; exit status 4).",
     {}, S::Online, true, noFile, &VelmoraCli::serve},
    {"queue", "--user EMAIL",
     "List the requests waiting to be sent, and those the server refused\n"
     "for good. Needs neither the server nor the password.",
     {}, S::Itself, false, noFile, &VelmoraCli::listQueue},
    {"contacts", "--user EMAIL [--accept ADDR]",
     "List the contacts' pinned public keys; --accept trusts the changed key\n"
     "the server now names for ADDR.",
     {"--accept"}, S::Itself, false, noFile, &VelmoraCli::contacts},
    {"signout", "--user EMAIL",
     "End every session of the account on the server (all devices).",
     {}, S::Itself, false, noFile, &VelmoraCli::signOut},
    {"unlock", "--user EMAIL [--for TIME]",
     "Keep the account's unwrapped keys in memory for TIME (15m; such as\n"
     "90s, 15m, 2h; at most 24h) so that the commands that follow do not ask\n"
     "for the password. A small agent of your own holds them, reachable only\n"
     "by your user through a socket in $XDG_RUNTIME_DIR/velmora/.",
     {"--for"}, S::Itself, false, noFile, &VelmoraCli::unlock},
    {"lock", "--user EMAIL",
     "Forget the unlocked keys at once (end the agent).",
     {}, S::Itself, false, noFile, &VelmoraCli::lock},
    {"help", "[COMMAND]",
     "Print this help, or the help of COMMAND.",
     {}, S::Itself, false, anything, nullptr},
};
// clang-format on

bool CliCommand::takes(const std::string& option) const
{
    // Looks only in this row's own options, so a common option such as --user gives false here.
    return std::find(options.begin(), options.end(), option) != options.end();
}

const std::vector<CliCommand>& CliCommand::all()
{
    // The table is static, so the references and pointers handed out stay valid for the whole
    // program.
    return table;
}

const CliCommand* CliCommand::find(const std::string& name)
{
    // A linear, case-sensitive scan by exact name; the first matching row wins.
    for (const auto& command : all())
        if (name == command.name)
            return &command;
    return nullptr;
}
