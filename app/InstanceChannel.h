#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

class LocalConfig;

namespace platform {
class UserSharedRecord;
}

// The single-instance guard and command channel: one record shared by the user's processes
// (platform::UserSharedRecord) holding the running instance's process id ("runningPid_") and
// a list of command strings pushed by later processes. Pushes append at the back, pops take
// from the back (newest first). Every operation runs under the record's lock, which the
// kernel releases when its holder dies, so a killed process never blocks a later start.
//
// The record belongs to one user: on Linux it lives in the user's runtime directory (or
// /dev/shm) and must be owned by the user with mode 0600; on Windows its name carries the
// user's SID and its access list admits that user alone. When it cannot be used (another
// account prepared it, say) the program says so and runs as a lone instance: commands then
// stay inside this process.
class InstanceChannel {
public:
    // A command that does not fit into the channel.
    class CommandTooLarge : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    explicit InstanceChannel(LocalConfig* localConfig);
    ~InstanceChannel();

    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // False when the shared record was refused; problem() then says why.
    bool available() const;
    const std::string& problem() const { return lastProblem; }

    // True when "runningPid_" names a live instance of this program. A stale id
    // (process gone, or another program) is removed. Prints the diagnostic lines
    // "not pid", "got pid form shmem" and "no process with pid".
    bool IsAnotherInstanceRunning();

    // Stores this process's id as the running instance. False when another live
    // instance holds the registration already (two processes that started at the
    // same moment: exactly one wins). On success the registration is removed again
    // when this object is destroyed.
    bool RegisterRunningPid();
    // Removes this process's registration now (a restart must find no running instance).
    void Unregister();

    // Appends a command. Throws CommandTooLarge when it does not fit into the channel;
    // the queue is left intact.
    void PushCommand(const std::string& command);

    bool IsEmpty();

    // Removes and returns the most recently pushed command; "" when there is none.
    std::string PopCommand();

    bool registered() const { return isRegistered; }

    // Name of the channel for this user (and data directory).
    static std::string segmentName(const LocalConfig& config);
    // Where the channel lives (a path on Linux).
    static std::string location(const LocalConfig& config);

    struct State {
        unsigned long long runningPid = 0;
        std::vector<std::string> commands;
    };

private:
    class Guard;
    State load();
    void store(const State& state);

    LocalConfig* config;
    std::unique_ptr<platform::UserSharedRecord> record;
    std::string lastProblem;
    bool isRegistered = false;
    // A lone instance keeps its commands here.
    std::mutex localMutex;
    State local;
};
