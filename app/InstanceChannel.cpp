#include "app/InstanceChannel.h"

#include "config/LocalConfig.h"
#include "platform/Paths.h"
#include "platform/Processes.h"

#include <boost/container/string.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/container/vector.hpp>
#include <boost/interprocess/allocators/allocator.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/sync/interprocess_mutex.hpp>
#include <boost/interprocess/sync/scoped_lock.hpp>
#include <boost/move/utility_core.hpp>

#include <chrono>
#include <iostream>

namespace bip = boost::interprocess;

namespace {

using Segment = bip::managed_shared_memory;
using CharAllocator = bip::allocator<char, Segment::segment_manager>;
using ShmString = boost::container::basic_string<char, std::char_traits<char>, CharAllocator>;
using StringAllocator = bip::allocator<ShmString, Segment::segment_manager>;
using CommandVector = boost::container::vector<ShmString, StringAllocator>;

constexpr const char* kRunningPid = "runningPid_";
// The cross-process lock of the vector and of the registration.
constexpr const char* kChannelLock = "channelLock_";

// A process killed inside a critical section would leave the mutex locked for good;
// waiting a bounded time turns that into an error instead of a hang.
constexpr auto kLockTimeout = std::chrono::seconds(5);

bip::interprocess_mutex& channelLock(Segment& segment)
{
    return *segment.find_or_construct<bip::interprocess_mutex>(kChannelLock)();
}

class ChannelGuard
{
public:
    explicit ChannelGuard(Segment& segment)
        : m_mutex(channelLock(segment))
    {
        const auto deadline = boost::posix_time::microsec_clock::universal_time()
            + boost::posix_time::seconds(static_cast<long>(kLockTimeout.count()));
        if (!m_mutex.timed_lock(deadline))
            throw std::runtime_error("the command channel is locked by a process that stopped");
    }
    ~ChannelGuard() { m_mutex.unlock(); }
    ChannelGuard(const ChannelGuard&) = delete;
    ChannelGuard& operator=(const ChannelGuard&) = delete;

private:
    bip::interprocess_mutex& m_mutex;
};

CommandVector& commandVector(Segment& segment, const std::string& name)
{
    return *segment.find_or_construct<CommandVector>(name.c_str())(
        StringAllocator(segment.get_segment_manager()));
}

bool pidIsLiveInstance(unsigned long long pid)
{
    return pid != 0 && platform::isVelmoraProcess(pid);
}

} // namespace

std::string InstanceChannel::segmentName(const LocalConfig& config)
{
#ifdef _WIN32
    return config.SharedMemName();
#else
    return config.SharedMemName() + "_" + platform::currentUserId() + platform::dataDirectoryTag();
#endif
}

InstanceChannel::InstanceChannel(LocalConfig* config)
    : m_config(config)
    , m_vectorName(config->CommandVectorName())
    , m_segment(bip::open_or_create, segmentName(*config).c_str(),
                static_cast<std::size_t>(config->SharedMemSize()), nullptr,
                bip::permissions(0600))
{
}

InstanceChannel::~InstanceChannel()
{
    if (!m_registered)
        return;
    try {
        ChannelGuard guard(m_segment);
        auto found = m_segment.find<unsigned long long>(kRunningPid);
        if (found.first && *found.first == platform::currentProcessId())
            m_segment.destroy<unsigned long long>(kRunningPid);
    } catch (const std::exception& error) {
        std::cerr << "velmora: could not clear the running-instance mark: " << error.what() << '\n';
    }
}

bool InstanceChannel::IsAnotherInstanceRunning()
{
    ChannelGuard guard(m_segment);
    auto found = m_segment.find<unsigned long long>(kRunningPid);
    if (!found.first) {
        std::cout << "not pid" << std::endl;
        return false;
    }
    std::cout << "got pid form shmem" << std::endl;
    const unsigned long long pid = *found.first;
    if (pid != platform::currentProcessId() && pidIsLiveInstance(pid))
        return true;
    std::cout << "no process with pid" << std::endl;
    m_segment.destroy<unsigned long long>(kRunningPid);
    return false;
}

bool InstanceChannel::RegisterRunningPid()
{
    ChannelGuard guard(m_segment);
    const unsigned long long self = platform::currentProcessId();
    auto found = m_segment.find<unsigned long long>(kRunningPid);
    if (found.first) {
        if (*found.first != self && pidIsLiveInstance(*found.first))
            return false;
        *found.first = self;
    } else {
        m_segment.construct<unsigned long long>(kRunningPid)(self);
    }
    m_registered = true;
    return true;
}

void InstanceChannel::PushCommand(const std::string& command)
{
    ChannelGuard guard(m_segment);
    try {
        CommandVector& commands = commandVector(m_segment, m_vectorName);
        // Build the string in the segment first, then move it in: a vector that fails
        // to grow then leaves the strings already queued intact.
        ShmString entry(command.data(), command.size(), CharAllocator(m_segment.get_segment_manager()));
        commands.push_back(boost::move(entry));
    } catch (const bip::bad_alloc&) {
        throw CommandTooLarge("the command does not fit into the command channel");
    } catch (const std::length_error&) {
        throw CommandTooLarge("the command does not fit into the command channel");
    }
}

bool InstanceChannel::IsEmpty()
{
    ChannelGuard guard(m_segment);
    return commandVector(m_segment, m_vectorName).empty();
}

std::string InstanceChannel::PopCommand()
{
    ChannelGuard guard(m_segment);
    CommandVector& commands = commandVector(m_segment, m_vectorName);
    if (commands.empty())
        return std::string();
    std::string command(commands.back().data(), commands.back().size());
    commands.pop_back();
    return command;
}
