#pragma once

#include "api/FileBatch.h"
#include "tools/cli/CliOptions.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class CliWindow;
class RestApi;
class UserAccount;

// velmora-cli: Velmora's core on the command line, for servers, scripts and terminals.
// Uses the same data directory (and so the same queue of server requests) as Velmora.
class VelmoraCli {
public:
    explicit VelmoraCli(CliOptions cliOptions);
    ~VelmoraCli();

    // Runs the command; the process exit status (0 success, 1 failure, 2 usage, 3 requests left
    // queued, 4 serve gave up on an unreachable server).
    int run();

private:
    // The command table names the handlers below.
    friend struct CliCommand;

    bool readPassword();
    // Opens the keys and gets a session: the kept session when the server still takes it,
    // else a sign-in, else (with `allowOffline`, the server out of reach) the kept keys alone.
    bool signIn(bool allowOffline);
    bool openKeptKeys();
    bool signInOnline(bool allowOffline);
    int signOut();
    int unlock();
    int lock();
    // "login server": whose keys the agent holds.
    std::string agentOwner() const;
    // Reads the password itself (exit status 2 without one).
    int signUp();
    int encrypt();
    int decrypt();
    int upgrade();
    // Runs `step` over the files in parallel; `done` gets each result in the files' order,
    // nothing when the step failed (the reason is on standard error by then).
    void runBatch(CliWindow& window, const FileBatch::Step& step,
                  const std::function<void(const std::string&, const std::optional<std::string>&)>& done);
    int grant();
    int revoke();
    int access();
    int serve();
    int listQueue();
    // Waits a while for the requests queued by this run to be sent and says what happened:
    // 0 all sent, 1 one was refused for good, 3 some stay queued.
    int deliverQueued(long long firstNewRow);
    int contacts();
    long long lastQueuedRow();

    CliOptions options;
    std::string password;
    std::unique_ptr<UserAccount> account;
    std::unique_ptr<RestApi> api;
    // The session is kept for the next command; else it is signed out at the end.
    bool sessionKept = false;
};
