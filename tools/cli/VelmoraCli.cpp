/*
 * Carries out each velmora-cli command after run has looked it up in the CliCommand table. Most
 * commands first pass through signIn, which opens the kept keys with a key from the agent or from
 * the password, then resumes a kept session, signs in again, or works offline. File commands run
 * FileActions over the files through runBatch. Commands that queue server requests note the last
 * queue row beforehand, so that deliverQueued waits only for the rows they added. account and api
 * are created in run and shared by every handler, and sessionKept decides whether the session is
 * signed out at the end.
 */
#include "tools/cli/VelmoraCli.h"

#include "api/ContactPins.h"
#include "api/FileAccessJson.h"
#include "api/FileActions.h"
#include "api/FileBatch.h"
#include "api/Notifications.h"
#include "api/QueuedRequestText.h"
#include "api/RequestBodies.h"
#include "api/RestApi.h"
#include "pre/UserAccount.h"
#include "tools/cli/CliCommand.h"
#include "tools/cli/CliWindow.h"
#include "tools/cli/AwaitedOutcome.h"
#include "tools/cli/TerminalPrompt.h"
#include "tools/cli/Interrupts.h"
#include "tools/cli/KeyAgent.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Returns 0 for anything that cannot be stat'ed or is not a regular file.
std::uint64_t fileSize(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Returns everything after the last slash. A path without a slash is returned whole, and "dir/"
// gives an empty name.
std::string baseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

QStringList toQStringList(const std::vector<std::string>& items)
{
    QStringList list;
    for (const auto& item : items)
        list << QString::fromStdString(item);
    return list;
}

} // namespace

VelmoraCli::VelmoraCli(CliOptions cliOptions)
    : options(std::move(cliOptions))
{
}

VelmoraCli::~VelmoraCli() = default;

int VelmoraCli::run()
{
    // The account and the REST client are made here, before any handler runs, and every handler
    // uses them. An unknown command, or one without a handler, is a usage error (exit 2).
    account = std::make_unique<UserAccount>();
    api = std::make_unique<RestApi>(account.get());
    api->onNetError = [](const std::string& message) { std::cerr << "velmora-cli: " << message << std::endl; };
    api->onNetMessage = [](const std::string& message) { std::cout << message << std::endl; };

    const CliCommand* command = CliCommand::find(options.command);
    if (!command || !command->handler)
        return 2;
    // A command that waits for the stop signals itself is not given the watcher, so the watcher
    // cannot take those signals first.
    if (!command->waitsForStopSignals)
        Interrupts::startWatcher();
    // Commands that sign in themselves skip both signIn and the sign-out at the end of run.
    if (command->signIn == CliCommand::SignIn::Itself)
        return (this->*command->handler)();
    if (!signIn(command->signIn == CliCommand::SignIn::OfflineToo))
        return 1;
    int status = 1;
    // A FileActions::Failed escaping a handler becomes status 1 with its reason printed. Other
    // exceptions pass on to main.
    try {
        status = (this->*command->handler)();
    } catch (const FileActions::Failed& error) {
        std::cerr << "velmora-cli: " << error.reason() << std::endl;
    }
    // A session that could not be kept is not left behind on the server.
    if (!sessionKept && api->IsLoggedIn())
        api->SignOut();
    return status;
}

bool VelmoraCli::readPassword()
{
    // Sources are tried in order: a non-empty VELMORA_PASSWORD first, then --password-file, then
    // the terminal prompt. An empty variable counts as unset.
    if (const char* fromEnvironment = std::getenv("VELMORA_PASSWORD"); fromEnvironment && *fromEnvironment) {
        password = fromEnvironment;
    } else if (!options.passwordFile.empty()) {
        std::ifstream file(options.passwordFile, std::ios::binary);
        if (!file) {
            std::cerr << "velmora-cli: cannot read the password file " << options.passwordFile << std::endl;
            return false;
        }
        // Only the first line of the file is used, and a trailing carriage return from a CRLF file
        // is dropped.
        std::getline(file, password);
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
    } else {
        password = TerminalPrompt::withoutEcho("Password for " + options.user + ": ");
    }
    if (password.empty()) {
        std::cerr << "velmora-cli: no password given (VELMORA_PASSWORD, --password-file or the prompt)" << std::endl;
        return false;
    }
    return true;
}

bool VelmoraCli::openKeptKeys()
{
    // Looks for keys kept for this user on this server. Without them there is nothing to open, and
    // signIn has to sign in online.
    const auto kept = api->Kept().find(options.user, api->Urls().apiBase());
    if (!kept)
        return false;
    try {
        // The password key is derived from the password and the kept record. A key that does not
        // open the keys throws, which is caught below and makes signIn sign in online.
        account->openKeptKeys(*kept, options.user, UserAccount::passwordKeyFor(password, *kept));
        return true;
    } catch (const std::exception&) {
        // The password may have changed on another device: the server decides.
        return false;
    }
}

bool VelmoraCli::signInOnline(bool allowOffline)
{
    // The server refuses a sign-in for a moment when others from this address or for this
    // account are being checked (429 with Retry-After): an unattended command such as serve
    // waits that long and tries again, a few times, instead of giving up at once.
    constexpr int attempts = 5;
    constexpr std::chrono::seconds longestWait{30};
    // Makes up to five tries. Each Authenticate reports through onAuthenticationComplete, which is
    // awaited here. The callback is cleared before the AwaitedOutcome goes out of scope, so no
    // later report can reach it.
    for (int attempt = 1;; ++attempt) {
        AwaitedOutcome outcome;
        api->onAuthenticationComplete = [&outcome](bool ok, const std::string& message) { outcome.set(ok, message); };
        api->Authenticate(options.user, password, allowOffline);
        const auto [ok, message] = outcome.wait();
        api->onAuthenticationComplete = nullptr;
        if (ok)
            break;
        const auto wait = api->SignInRetryAfter();
        // Gives up when the server sent no Retry-After, asked for more than 30 s, or this was the
        // fifth try. A Retry-After of 0 still waits 1 s.
        if (!wait || *wait > longestWait || attempt == attempts) {
            std::cerr << "velmora-cli: sign-in failed: " << message << std::endl;
            return false;
        }
        std::cerr << "velmora-cli: " << message << "; signing in again in " << std::max<long long>(wait->count(), 1)
                  << " s" << std::endl;
        std::this_thread::sleep_for(std::max(*wait, std::chrono::seconds(1)));
    }
    // An offline sign-in has no server session to keep. Otherwise sessionKept records whether the
    // new API key was stored, which decides the sign-out at the end of run.
    if (!api->IsOffline())
        sessionKept = api->Kept().keepSession(options.user, api->Urls().apiBase(), account->apiKey());
    return true;
}

std::string VelmoraCli::agentOwner() const
{
    // The user and the server are joined by a space, so a key unlocked for one server is not
    // handed out for the same user on another.
    return options.user + " " + api->Urls().apiBase();
}

bool VelmoraCli::signIn(bool allowOffline)
{
    const std::string server = api->Urls().apiBase();
    bool keysOpen = false;
    // Unlocked keys need no password (see unlock).
    if (const auto kept = api->Kept().find(options.user, server)) {
        // First tries a password key from this user's agent, which avoids asking for the password.
        // A key that fails to open the kept keys is ignored, and the password is read instead.
        if (auto passwordKey = KeyAgent::fetch(agentOwner())) {
            try {
                account->openKeptKeys(*kept, options.user, *passwordKey);
                keysOpen = true;
            } catch (const std::exception&) {
            }
        }
    }
    if (!keysOpen) {
        if (!readPassword())
            return false;
        // keysOpen is still false when nothing is kept or the password does not open the kept
        // keys. Either case leads to an online sign-in below.
        keysOpen = openKeptKeys();
    }
    const std::string apiKey = api->Kept().session(options.user, server);
    // A kept session is tried only when the keys are open as well; without a kept API key or open
    // keys, a full sign-in follows.
    bool signInNeeded = apiKey.empty() || !keysOpen;
    if (!signInNeeded) {
        api->ResumeSession(options.user, apiKey);
        switch (api->CheckSession()) {
        case RestApi::Session::Valid:
            sessionKept = true;
            // With a valid session, requests left in the queue by earlier runs are sent first.
            api->ProcessDelayedRequests();
            return true;
        case RestApi::Session::Unreachable:
            if (!allowOffline) {
                std::cerr << "velmora-cli: the key server " << server << " cannot be reached" << std::endl;
                return false;
            }
            // When the server is unreachable and offline work is allowed, the command goes on with
            // the kept keys and no server. Without that permission it fails at once.
            api->WorkOffline();
            break;
        case RestApi::Session::Refused:
            // Expired or signed out elsewhere: a new sign-in replaces it.
            signInNeeded = true;
            break;
        }
    }
    if (signInNeeded) {
        // The password may already have been read when the agent had no key, so it is asked for at
        // most once.
        if (password.empty() && !readPassword())
            return false;
        if (!signInOnline(allowOffline))
            return false;
    }
    if (api->IsOffline())
        std::cerr << "velmora-cli: the key server " << server
                  << " cannot be reached; working offline with the keys kept on this computer" << std::endl;
    return true;
}

int VelmoraCli::unlock()
{
    if (!signIn(true))
        return 1;
    // The agent is given the password key, not the password, under agentOwner, so that signIn in
    // later commands of this user finds it.
    if (const auto error = KeyAgent::start(agentOwner(), account->passwordKey(), options.unlockFor)) {
        std::cerr << "velmora-cli: " << *error << std::endl;
        return 1;
    }
    std::cout << "Unlocked " << options.user << " for " << options.unlockFor.count()
              << " seconds: commands of this user do not ask for the password until then (velmora-cli lock "
                 "ends it earlier)."
              << std::endl;
    return 0;
}

int VelmoraCli::lock()
{
    // stop reports whether an agent was running, and both outcomes exit 0.
    std::cout << (KeyAgent::stop() ? "Locked: the unlocked keys are forgotten." : "No keys were unlocked.")
              << std::endl;
    return 0;
}

int VelmoraCli::signOut()
{
    // Signing out needs a session: the kept one if there is one, else a fresh online sign-in. The
    // keys are not opened for this.
    const std::string server = api->Urls().apiBase();
    const std::string apiKey = api->Kept().session(options.user, server);
    if (!apiKey.empty()) {
        api->ResumeSession(options.user, apiKey);
    } else {
        if (!readPassword())
            return 2;
        if (!signInOnline(false))
            return 1;
    }
    const bool confirmed = api->SignOut(true);
    // The local copy goes whatever the server said: it is of no use after a sign-out.
    api->Kept().keepSession(options.user, server, std::string());
    // Even when the server did not confirm, the local session is already gone; the command still
    // exits 1.
    if (!confirmed) {
        std::cerr << "velmora-cli: the key server did not confirm the sign-out; the session kept on this "
                     "computer is removed"
                  << std::endl;
        return 1;
    }
    std::cout << "Every session of " << options.user << " is signed out." << std::endl;
    return 0;
}

int VelmoraCli::signUp()
{
    // No password is a usage error (2); a refusal by the server exits 1.
    if (!readPassword())
        return 2;
    AwaitedOutcome outcome;
    api->onSignUpComplete = [&outcome](bool ok, const std::string& message) { outcome.set(ok, message); };
    api->SignUp(options.firstName, options.lastName, options.user, password);
    const auto [ok, message] = outcome.wait();
    api->onSignUpComplete = nullptr;
    if (!ok) {
        std::cerr << "velmora-cli: sign-up failed: " << message << std::endl;
        return 1;
    }
    std::cout << "Account " << options.user << " created." << std::endl;
    return 0;
}

// Returns the largest row id now pending, or 0 for an empty queue. deliverQueued counts only rows
// with a larger id as queued by this run.
long long VelmoraCli::lastQueuedRow()
{
    long long last = 0;
    for (const auto& row : api->Queue().pending())
        last = std::max(last, row.rowId);
    return last;
}

int VelmoraCli::deliverQueued(long long rowsAfter)
{
    // Offline, nothing can be sent: this run's rows are only counted. The result is 0 when there
    // are none and 3 when some stay queued.
    if (api->IsOffline()) {
        std::size_t waiting = 0;
        for (const auto& row : api->Queue().pending())
            waiting += row.rowId > rowsAfter ? 1 : 0;
        if (waiting == 0)
            return 0;
        std::cerr << "velmora-cli: offline: " << waiting
                  << " request(s) are kept in the queue and will be sent by the next command or Velmora that "
                     "reaches the key server"
                  << std::endl;
        return 3;
    }
    using Clock = std::chrono::steady_clock;
    // Online, polls every 100 ms for up to 20 s until none of this run's rows is pending. The
    // sending itself happens outside this loop.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::size_t waiting = 0;
    for (;;) {
        waiting = 0;
        for (const auto& row : api->Queue().pending())
            waiting += row.rowId > rowsAfter ? 1 : 0;
        if (waiting == 0 || Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Rows the server refused for good were reported as they failed (standard error).
    for (const auto& row : api->Queue().failed())
        if (row.rowId > rowsAfter)
            return 1;
    if (waiting == 0)
        return 0;
    std::cerr << "velmora-cli: the key server could not be reached or refused; " << waiting
              << " request(s) stay queued and will be sent by the next sign-in" << std::endl;
    return 3;
}

void VelmoraCli::runBatch(CliWindow& window, const FileBatch::Step& step,
                          const std::function<void(const std::string&, const std::optional<std::string>&)>& done)
{
    FileBatch batch(&window);
    // Before each file is processed, the window is given its base name and size.
    batch.onTurn = [&window](const std::string& path) { window.setCurrentFile(baseName(path), fileSize(path)); };
    batch.run(options.files, step, [&](const FileBatch::Outcome& outcome) {
        try {
            // An error from the step is rethrown here so it can be reported by its type. After a
            // reported failure, done still receives nothing, so every file is counted.
            if (outcome.error)
                std::rethrow_exception(outcome.error);
            done(outcome.path, outcome.output);
            return;
        } catch (const FileActions::Failed& error) {
            std::cerr << "velmora-cli: " << outcome.path << ": " << error.reason() << std::endl;
        } catch (const std::exception& error) {
            std::cerr << "velmora-cli: " << outcome.path << ": " << error.what() << std::endl;
        }
        done(outcome.path, std::nullopt);
    });
}

int VelmoraCli::encrypt()
{
    // Whether standard error is a terminal is passed to CliWindow.
    const bool terminal = isatty(STDERR_FILENO);
    CliWindow window(terminal);
    window.setRecipients(toQStringList(options.recipients), options.message);
    window.setExpiry(options.until);
    FileActions actions(*account, *api);
    const long long before = lastQueuedRow();
    // With no recipients given, an empty FileWindow is passed instead of the window that holds the
    // recipients.
    const FileWindow recipientsWindow = options.recipients.empty() ? FileWindow() : FileWindow(&window);
    int failures = 0;
    runBatch(
        window,
        [&](const std::string& path, FileWindow progress) -> std::optional<std::string> {
            return actions.encrypt(path, progress, recipientsWindow, false);
        },
        [&](const std::string& path, const std::optional<std::string>& encrypted) {
            if (encrypted) {
                std::cout << "Encrypted " << path << " -> " << *encrypted << std::endl;
                return;
            }
            ++failures;
        });
    const int delivery = deliverQueued(before);
    // A failed file takes precedence over the delivery status. Otherwise the result is
    // deliverQueued's 0, 1 or 3.
    return failures > 0 ? 1 : delivery;
}

int VelmoraCli::decrypt()
{
    const bool terminal = isatty(STDERR_FILENO);
    CliWindow window(terminal);
    FileActions actions(*account, *api);
    // One write per line: notices come from the batch's threads.
    actions.onNotice = [](const std::string& message) { std::cerr << "velmora-cli: " + message + "\n" << std::flush; };
    // Atomic because onExistingOutput may run on the batch's threads while this thread reads the
    // flag after the batch.
    std::atomic<bool> refusedExisting{false};
    actions.onExistingOutput = [&](const std::string&) {
        // Overwrite replaces the existing file and KeepBoth keeps both. Refuse sets the flag, so
        // the hint below is printed once, after the batch.
        switch (options.existing) {
        case CliOptions::Existing::Overwrite:
            return ExistingOutput::Replace;
        case CliOptions::Existing::KeepBoth:
            return ExistingOutput::KeepBoth;
        case CliOptions::Existing::Refuse:
            break;
        }
        refusedExisting = true;
        return ExistingOutput::Refuse;
    };
    int failures = 0;
    runBatch(
        window,
        [&](const std::string& path, FileWindow progress) {
            const auto decrypted = actions.decrypt(path, progress, false);
            // An empty result is turned into a Failed, so runBatch reports it with the path and it
            // counts as a failure.
            if (!decrypted)
                throw FileActions::Failed("decrypt", path, "the file was not decrypted");
            return decrypted;
        },
        [&](const std::string& path, const std::optional<std::string>& decrypted) {
            if (decrypted) {
                std::cout << "Decrypted " << path << " -> " << *decrypted << std::endl;
                return;
            }
            ++failures;
        });
    if (refusedExisting)
        std::cerr << "velmora-cli: --overwrite replaces a file with other contents, --keep-both saves the decrypted "
                     "file beside it"
                  << std::endl;
    return failures > 0 ? 1 : 0;
}

int VelmoraCli::upgrade()
{
    const bool terminal = isatty(STDERR_FILENO);
    CliWindow window(terminal);
    FileActions actions(*account, *api);
    int failures = 0;
    runBatch(
        window,
        [&](const std::string& path, FileWindow progress) -> std::optional<std::string> {
            // Both answers count as success; only a thrown error counts as a failure.
            return actions.upgrade(path, progress) ? "rewritten in the current format"
                                                   : "already in the current format";
        },
        [&](const std::string& path, const std::optional<std::string>& outcome) {
            if (outcome) {
                std::cout << path << ": " << *outcome << std::endl;
                return;
            }
            ++failures;
        });
    return failures > 0 ? 1 : 0;
}

int VelmoraCli::grant()
{
    // The window here is not a terminal window: it only carries the recipients, the message and
    // the expiry to grant.
    CliWindow window(false);
    window.setRecipients(toQStringList(options.recipients), options.message);
    window.setExpiry(options.until);
    FileActions actions(*account, *api);
    const long long before = lastQueuedRow();
    // Only the first file given is granted. An empty result means no recipient was given.
    const auto name = actions.grant(options.files.front(), &window);
    if (!name) {
        std::cerr << "velmora-cli: no recipient given" << std::endl;
        return 1;
    }
    std::cout << "Access to " << *name << " granted"
              << (options.until.empty() ? std::string() : " until " + options.until) << " (queued)." << std::endl;
    // The exit status depends on whether the grant queued by this run was delivered.
    return deliverQueued(before);
}

int VelmoraCli::revoke()
{
    FileActions actions(*account, *api);
    const long long before = lastQueuedRow();
    const std::string name = actions.revoke(options.files.front(), options.revoked);
    std::cout << "Access to " << name << " revoked for " << joinEmails(options.revoked)
              << " (queued). They cannot open it from now on; a copy they already decrypted stays with them."
              << std::endl;
    return deliverQueued(before);
}

int VelmoraCli::access()
{
    FileActions actions(*account, *api);
    // Reports only on the first file given. The JSON output skips the text formatting below.
    const FileAccessReport report = actions.access(options.files.front());
    if (options.json) {
        std::cout << FileAccessJson::toJson(report).serialize() << std::endl;
        return 0;
    }
    // Empty times are shown as "never".
    const auto orNever = [](const std::string& time) { return time.empty() ? std::string("never") : time; };
    if (report.grantees.empty())
        std::cout << "Nobody else may open " << baseName(options.files.front()) << "." << std::endl;
    else
        std::cout << "May open " << baseName(options.files.front()) << ":" << std::endl;
    for (const auto& g : report.grantees)
        std::cout << "  " << g.email << "  granted " << g.grantedOn << "  " << (g.expired ? "expired " : "expires ")
                  << orNever(g.expires) << "  last opened " << orNever(g.lastOpened) << std::endl;
    if (report.log.empty()) {
        std::cout << "Nobody has asked to open it." << std::endl;
        return 0;
    }
    std::cout << "Access log, newest first";
    // The log may hold only the newest part of a longer log. logTotal gives the full count, so the
    // header says how much is shown.
    if (report.logTotal > static_cast<long long>(report.log.size()))
        std::cout << " (the newest " << report.log.size() << " of " << report.logTotal << ")";
    std::cout << ":" << std::endl;
    for (const auto& a : report.log)
        std::cout << "  " << a.time << "  " << a.email << "  " << a.outcome << std::endl;
    return 0;
}

int VelmoraCli::serve()
{
    // Blocked in main before any thread started, so every thread leaves them to the wait below.
    const sigset_t stopSignals = Interrupts::stopSignals();

    // The notifications are bound to the same REST client and account, and contact key changes are
    // reported to standard error as one write per line.
    Notifications notifications(api.get(), account.get());
    // A changed contact key holds that contact's re-encryption key back until the user accepts
    // it: say which contact, and how.
    notifications.onContactKeyChanged = [this](const std::string& address, const std::string& pinned,
                                               const std::string& offered) {
        std::cerr << "velmora-cli: the key server names a new public key for " + address + " (pinned " + pinned +
                ", now " + offered + "); no re-encryption key is made for " + address +
                " until you accept it: velmora-cli contacts --user " + options.user + " --accept " + address + "\n"
                  << std::flush;
    };
    // Starts the notifications; after this, the loop below only waits for a stop signal or a
    // silent server.
    notifications.Start();
    std::cout << "Serving " << options.user
              << ": answering requests for re-encryption keys and sending queued "
                 "requests. Stop with Ctrl+C."
              << std::endl;
    // Wakes every second to see whether the server has been out of reach for too long; the
    // poller's requests keep LastServerReply current while it answers.
    const timespec tick{1, 0};
    for (;;) {
        // A stop signal ends the loop. When the one-second timeout passes without a signal, -1
        // comes back and the server's silence is checked.
        if (sigtimedwait(&stopSignals, nullptr, &tick) >= 0)
            break;
        const auto silent = std::chrono::steady_clock::now() - api->LastServerReply();
        // With no giveUpAfter set, it waits without limit. For example, with a 300 s limit, 300 s
        // since the last reply exits with status 4.
        if (options.giveUpAfter && silent >= *options.giveUpAfter) {
            std::cerr << "velmora-cli: the key server " << api->Urls().apiBase() << " has not answered for "
                      << options.giveUpAfter->count()
                      << " seconds; stopping (--keep-trying waits for it without limit)." << std::endl;
            return 4;
        }
    }
    std::cout << "Stopping." << std::endl;
    // A poll in flight is cancelled rather than waited for.
    api->Shutdown();
    return 0;
}

int VelmoraCli::listQueue()
{
    const auto rows = api->Queue().pending();
    const auto failed = api->Queue().failed();
    // Pending and failed rows are given together to QueuedRequestText, then printed in two groups,
    // each with its row id.
    std::vector<DelayedRequest> all = rows;
    all.insert(all.end(), failed.begin(), failed.end());
    const QueuedRequestText text(api->Urls().apiBase(), all);
    if (rows.empty())
        std::cout << "No requests are waiting." << std::endl;
    else
        std::cout << "Waiting to be sent:" << std::endl;
    for (const auto& row : rows)
        std::cout << "  " << row.rowId << "  " << text.describe(row) << std::endl;
    if (!failed.empty())
        std::cout << "Refused by the server, not sent again:" << std::endl;
    for (const auto& row : failed)
        std::cout << "  " << row.rowId << "  " << text.describe(row) << std::endl;
    return 0;
}

int VelmoraCli::contacts()
{
    ContactPins pins;
    // Pins are kept per user and server, the same pairing agentOwner uses.
    const std::string owner = ContactPins::owner(options.user, api->Urls().apiBase());
    if (!options.accept.empty()) {
        // Accepting fails when no changed key is waiting for that address.
        if (!pins.accept(owner, options.accept)) {
            std::cerr << "velmora-cli: no changed key waits for " << options.accept << std::endl;
            return 1;
        }
        std::cout << "The new key of " << options.accept
                  << " is trusted; its re-encryption key is made at the next poll (velmora-cli serve or Velmora)."
                  << std::endl;
        return 0;
    }
    const auto entries = pins.entries(owner);
    if (entries.empty()) {
        std::cout << "No contact keys are pinned yet." << std::endl;
        return 0;
    }
    for (const auto& entry : entries) {
        std::cout << entry.address << "\n  pinned:  " << entry.pinned << std::endl;
        // A non-empty offered key is a change the user has not accepted yet.
        if (!entry.offered.empty())
            std::cout << "  CHANGED: " << entry.offered << " (not trusted; accept with: velmora-cli contacts --user "
                      << options.user << " --accept " << entry.address << ")" << std::endl;
    }
    return 0;
}
