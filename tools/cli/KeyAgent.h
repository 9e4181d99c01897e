#pragma once

#include <chrono>
#include <optional>
#include <string>

// The holder of unwrapped keys behind "velmora-cli unlock": a small process of the user's own
// that keeps, in memory only, the key that unwraps one account's kept key material (the
// password key, never the password), and hands it to velmora-cli commands of the same user
// until it expires. It listens on a Unix socket in $XDG_RUNTIME_DIR/velmora/ (directory 0700,
// socket 0600) and answers only peers whose credentials (SO_PEERCRED) name its own user; a
// client likewise talks only to an agent of its own user. The agent's memory is locked and
// not dumpable, and it ends (removing its socket) when the time is up, on "lock", or on
// SIGTERM/SIGINT/SIGHUP.
//
// Protocol, one line each way: "GET <owner>" -> "KEY <Base64>" or "NONE"; "STOP" -> "OK".
namespace KeyAgent {

// The socket's path; "" when $XDG_RUNTIME_DIR is not set (no agent then).
std::string socketPath();

// Starts an agent holding `passwordKey` for `owner` for `duration`, replacing one that runs.
// Returns an error text, or nothing once the agent listens.
std::optional<std::string> start(const std::string& owner, const std::string& passwordKey,
                                 std::chrono::seconds duration);
// The running agent's key for `owner`; nothing when no agent of this user holds one.
std::optional<std::string> fetch(const std::string& owner);
// Ends the running agent. False when none was running.
bool stop();

// The agent process itself (velmora-cli --agent-serve SECONDS): the listening socket on
// descriptor 3, "<owner>\t<Base64 key>\n" on standard input. Returns the exit status.
int serve(long long seconds);

} // namespace KeyAgent
