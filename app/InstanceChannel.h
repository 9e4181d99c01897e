#pragma once

#include <boost/interprocess/managed_shared_memory.hpp>

#include <stdexcept>
#include <string>

class LocalConfig;

// The single-instance guard and command channel: one named shared-memory segment
// holding the running instance's process id ("runningPid_") and a vector of command
// strings pushed by later processes. Pushes append at the back, pops take from the
// back (newest first). Every vector operation runs under one cross-process mutex
// kept in the segment.
//
// The segment belongs to one user: its name carries the user id and it is created
// with mode 0600, so no other account can push commands into it.
class InstanceChannel
{
public:
    // A command that does not fit into the segment.
    class CommandTooLarge : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    explicit InstanceChannel(LocalConfig* config);
    ~InstanceChannel();

    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // True when "runningPid_" names a live instance of this program. A stale id
    // (process gone, or another program) is removed. Prints the diagnostic lines
    // "not pid", "got pid form shmem" and "no process with pid".
    bool IsAnotherInstanceRunning();

    // Stores this process's id as the running instance. False when another live
    // instance holds the registration already (two processes that started at the
    // same moment: exactly one wins). On success the registration is removed again
    // when this object is destroyed.
    bool RegisterRunningPid();

    // Appends a command. Throws CommandTooLarge when it does not fit into the segment;
    // the queue is left intact.
    void PushCommand(const std::string& command);

    bool IsEmpty();

    // Removes and returns the most recently pushed command; "" when there is none.
    std::string PopCommand();

    bool registered() const { return m_registered; }

    // Name of the segment as created on this system (per user).
    static std::string segmentName(const LocalConfig& config);

private:
    LocalConfig* m_config;
    std::string m_vectorName;
    boost::interprocess::managed_shared_memory m_segment;
    bool m_registered = false;
};
