// velmora-keyserver: the key server, its portal and download host over HTTPS.
//
//   velmora-keyserver --config FILE               serve in the foreground until SIGINT/SIGTERM
//   velmora-keyserver init DIR [--api-port N] [--portal-port N] [--download-port N]
//   velmora-keyserver verify EMAIL [--config FILE]  mark an account verified (default: the
//                                                  server scripts/run keeps in the data directory)
//   velmora-keyserver history EMAIL [--config FILE] list the account's earlier password and keys
//   velmora-keyserver restore EMAIL ENTRY [--config FILE]
//                                                  put an earlier entry back (ends every session)
//   velmora-keyserver backup DEST [--config FILE]  a consistent copy of the database while serving
//   velmora-keyserver migrate-storage FROM_URL TO_URL
//                                                  copy every row to an empty database (sqlite:PATH,
//                                                  postgresql://...), counts checked
//   velmora-keyserver publish --platform linux|windows --version V --installer FILE
//                             --signing-key KEY [--config FILE]
//                                                  put a signed installer on the download host

#include "text/EmailAddress.h"
#include "keyserver/sites/KeyHistoryText.h"
#include "keyserver/KeyServer.h"
#include "keyserver/KeyServerConfig.h"
#include "keyserver/storage/KeyStore.h"
#include "keyserver/publish/Publisher.h"
#include "keyserver/ServerSetup.h"
#include "keyserver/storage/StorageCopy.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>
#include <vector>

namespace {
// Printed for -h or --help, and after every std::invalid_argument that main catches.
const char* const usage = "usage: velmora-keyserver --config FILE\n"
                          "       velmora-keyserver init DIR [--api-port N] [--portal-port N] [--download-port N]\n"
                          "       velmora-keyserver verify EMAIL [--config FILE]\n"
                          "       velmora-keyserver history EMAIL [--config FILE]\n"
                          "       velmora-keyserver restore EMAIL ENTRY [--config FILE]\n"
                          "       velmora-keyserver backup DEST [--config FILE]\n"
                          "       velmora-keyserver migrate-storage FROM_URL TO_URL\n"
                          "       velmora-keyserver publish --platform linux|windows --version V --installer FILE\n"
                          "                                 --signing-key KEY [--config FILE]\n";

// The configuration scripts/run creates: $XDG_DATA_HOME/velmora/keyserver/keyserver.ini.
std::string defaultConfigPath()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // XDG_DATA_HOME counts only when it is set and non-empty. Otherwise the base is
    // HOME/.local/share, which becomes a path from the root when HOME is also unset.
    const std::string base = data && *data ? data : std::string(home ? home : "") + "/.local/share";
    return base + "/velmora/keyserver/keyserver.ini";
}

unsigned short parsePort(const std::string& text)
{
    // The length is checked before std::stoul, so a long string of digits cannot throw
    // out_of_range. "65536" is refused, while "0" passes and "00080" passes as 80.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(text) > 65535)
        throw std::invalid_argument("invalid port \"" + text + "\"");
    return static_cast<unsigned short>(std::stoul(text));
}

int serve(const std::string& configPath)
{
    // Block the stop signals in every thread (the listeners' threads inherit the mask) and
    // wait for them here.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // This runs before KeyServer is built, so every thread it starts inherits the mask; SIGINT and
    // SIGTERM are then taken only by sigwait below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a peer that has closed returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    KeyServer server(KeyServerConfig::load(configPath), std::cout);
    server.start();
    int received = 0;
    // Blocks until SIGINT or SIGTERM is pending; received holds its number.
    sigwait(&signals, &received);
    // Stop accepting, let the requests in flight finish, then close the database.
    std::cout << "stopping on signal " << received << std::endl;
    server.stop();
    return 0;
}

// The command line, read in one pass: options with their values and the words around them.
struct Arguments {
    // Empty unless --config was given; configOrDefault supplies the default path.
    std::string configPath;
    // Words that are not options, in order; the first one names the command.
    std::vector<std::string> positional;
    ServerSetup::Ports ports;
    // Filled by --platform, --version, --installer and --signing-key whatever the command; only
    // publish reads it.
    Publisher::Request publication;
    bool help = false;
};

Arguments parseArguments(const std::vector<std::string>& args)
{
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next word as the option's value and moves i past it, so a value that starts
        // with -- is not read as an option.
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw std::invalid_argument(a + " needs a value");
            return args[++i];
        };
        // Options may come before or after the command word. Any other word starting with -- is
        // rejected, and a word with a single dash, other than -h, is kept as positional.
        if (a == "--config")
            parsed.configPath = value();
        else if (a == "--api-port")
            parsed.ports.api = parsePort(value());
        else if (a == "--portal-port")
            parsed.ports.portal = parsePort(value());
        else if (a == "--download-port")
            parsed.ports.download = parsePort(value());
        else if (a == "--platform")
            parsed.publication.platform = value();
        else if (a == "--version")
            parsed.publication.version = value();
        else if (a == "--installer")
            parsed.publication.installerFile = value();
        else if (a == "--signing-key")
            parsed.publication.signingKeyFile = value();
        else if (a == "-h" || a == "--help") {
            // Help returns at once, so the words after it are not checked.
            parsed.help = true;
            return parsed;
        } else if (a.rfind("--", 0) == 0)
            throw std::invalid_argument("unknown option " + a);
        else
            parsed.positional.push_back(a);
    }
    return parsed;
}

std::string configOrDefault(const Arguments& a)
{
    // Used by verify, history, restore, backup and publish. init and migrate-storage take no
    // configuration, and serving requires --config.
    return a.configPath.empty() ? defaultConfigPath() : a.configPath;
}

int initCommand(const Arguments& a)
{
    // positional[0] is the command word, so one argument means a size of 2.
    if (a.positional.size() != 2)
        throw std::invalid_argument("init needs one directory");
    const std::string config = ServerSetup::init(a.positional[1], a.ports);
    std::cout << "wrote " << config << "\nserve it with: velmora-keyserver --config " << config << "\n";
    return 0;
}

int verifyCommand(const Arguments& a)
{
    if (a.positional.size() != 2)
        throw std::invalid_argument("verify needs one e-mail address");
    const auto config = KeyServerConfig::load(configOrDefault(a));
    KeyStore store(config.storage());
    // The lookup uses the canonical form of the address, while the messages print it as typed.
    const std::string email = EmailAddress::canonical(a.positional[1]);
    if (!store.verifyUserByEmail(email)) {
        // The number of pending sign-ups picks the message. With more than one, the command cannot
        // tell which to verify; with one or none, it reports that there is no account.
        const auto pending = store.pendingUsersByEmail(email).size();
        if (pending > 1)
            std::cerr << "velmora-keyserver: " << pending << " sign-ups wait for " << a.positional[1]
                      << "; only the verification link (with the password) can tell which is the owner's\n";
        else
            std::cerr << "velmora-keyserver: no account for " << a.positional[1] << "\n";
        return 1;
    }
    std::cout << "verified " << a.positional[1] << "\n";
    return 0;
}

// history EMAIL: the account's earlier passwords and keys; restore EMAIL ENTRY puts one back.
int historyCommand(const Arguments& a, bool restore)
{
    // restore takes an address and an entry number (3 words with the command); history takes only
    // the address (2).
    if (a.positional.size() != (restore ? 3u : 2u))
        throw std::invalid_argument(restore ? "restore needs an e-mail address and an entry number"
                                            : "history needs one e-mail address");
    KeyStore store(KeyServerConfig::load(configOrDefault(a)).storage());
    // Only verified accounts have a history to list or restore.
    const auto user = store.verifiedUserByEmail(EmailAddress::canonical(a.positional[1]));
    if (!user) {
        std::cerr << "velmora-keyserver: no verified account for " << a.positional[1] << "\n";
        return 1;
    }
    if (!restore) {
        const auto entries = store.keyHistory(user->id);
        if (entries.empty())
            std::cout << "no earlier password or keys for " << user->email << "\n";
        for (const auto& h : entries)
            std::cout << KeyHistoryText::line(h) << "\n";
        return 0;
    }
    const std::string& entry = a.positional[2];
    // The entry must be 1 to 18 digits, so std::stoll cannot overflow. Because of the
    // short-circuit, restoreKeyHistory runs only on such text, and a false from it also gives the
    // not-found message.
    if (entry.empty() || entry.size() > 18 || entry.find_first_not_of("0123456789") != std::string::npos ||
        !store.restoreKeyHistory(user->id, std::stoll(entry))) {
        std::cerr << "velmora-keyserver: " << user->email << " has no history entry " << entry << "\n";
        return 1;
    }
    std::cout << "restored entry " << entry << " for " << user->email
              << "; the values it replaced were kept as a new entry, and every session was signed out\n";
    return 0;
}

int backupCommand(const Arguments& a)
{
    if (a.positional.size() != 2)
        throw std::invalid_argument("backup needs one destination file");
    const auto config = KeyServerConfig::load(configOrDefault(a));
    // An empty databaseFile means the storage is PostgreSQL, which this command does not copy.
    if (config.databaseFile.empty()) {
        std::cerr << "velmora-keyserver: the database is PostgreSQL; back it up with its own tools: pg_dump for a "
                     "consistent copy while serving (pg_dump -Fc -f FILE DATABASE), or pg_basebackup with WAL "
                     "archiving for a point-in-time recovery\n";
        return 1;
    }
    // ":memory:" names an SQLite database that exists only inside the serving process.
    if (config.databaseFile == ":memory:") {
        std::cerr << "velmora-keyserver: the server keeps its database in memory; there is nothing to back up\n";
        return 1;
    }
    // A temporary KeyStore opens the configured storage for the copy and is destroyed when the
    // statement ends.
    KeyStore(config.storage()).backup(a.positional[1]);
    std::cout << "backed up " << config.databaseFile << " to " << a.positional[1] << "\n";
    return 0;
}

// Copies the data of a stopped server to another engine; the URLs are not echoed (they may
// carry a password).
int migrateStorageCommand(const Arguments& a)
{
    if (a.positional.size() != 3)
        throw std::invalid_argument("migrate-storage needs a source and a destination storage URL");
    long long total = 0;
    // Each table's name and row count is printed and added to total; the URLs themselves are never
    // printed.
    for (const auto& table : StorageCopy::copy(a.positional[1], a.positional[2])) {
        std::cout << table.name << ": " << table.rows << " rows\n";
        total += table.rows;
    }
    std::cout << "copied " << total << " rows; the row counts of both databases agree\n";
    return 0;
}

int publishCommand(const Arguments& a)
{
    const Publisher::Request& publication = a.publication;
    // Only the command word may be positional; everything else must be given as options.
    if (a.positional.size() != 1)
        throw std::invalid_argument("publish takes only options");
    if (publication.platform.empty() || publication.version.empty() || publication.installerFile.empty() ||
        publication.signingKeyFile.empty())
        throw std::invalid_argument("publish needs --platform, --version, --installer and --signing-key");
    // The configuration is read only after the arguments are checked, so a missing option is
    // reported first.
    const auto entry = Publisher::publish(KeyServerConfig::load(configOrDefault(a)), publication);
    std::cout << "published " << publication.platform << " " << entry.version << " as " << entry.link << "\nsha256 "
              << entry.sha256 << "\n";
    return 0;
}

int run(const std::vector<std::string>& args)
{
    const Arguments a = parseArguments(args);
    if (a.help) {
        std::cout << usage;
        return 0;
    }
    // With no positional word the command is empty, and none of the names below match it.
    const std::string command = a.positional.empty() ? std::string() : a.positional[0];
    if (command == "init")
        return initCommand(a);
    if (command == "verify")
        return verifyCommand(a);
    if (command == "migrate-storage")
        return migrateStorageCommand(a);
    if (command == "backup")
        return backupCommand(a);
    if (command == "publish")
        return publishCommand(a);
    if (command == "history" || command == "restore")
        return historyCommand(a, command == "restore");
    // Reached when no known command was given. Serving needs an explicit --config and no
    // positional word, so an unknown command, or a call with no arguments, gives "nothing to do"
    // with the usage.
    if (!a.positional.empty() || a.configPath.empty())
        throw std::invalid_argument("nothing to do");
    return serve(a.configPath);
}
} // namespace

int main(int argc, char** argv)
{
    try {
        // argv[0], the program's own name, is left out of the argument list.
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        // Bad arguments exit with 2 and print the usage; any other std::exception exits with 1 and
        // prints only its message.
        std::cerr << "velmora-keyserver: " << e.what() << "\n" << usage;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "velmora-keyserver: " << e.what() << "\n";
        return 1;
    }
}
