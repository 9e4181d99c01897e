/*
 * Stores a running-instance id and a queue of command strings in one shared record, encoded as
 * text. Each public operation takes a Guard, loads the whole State, changes it and stores it back,
 * so every read-modify-write is atomic across processes. When the record could not be opened, the
 * same operations work on a State and a mutex inside this process. A damaged record is reset to
 * empty on load. Registration is removed by Unregister, which the destructor also calls.
 */
#include "app/InstanceChannel.h"

#include "app/DebugLog.h"
#include "config/LocalConfig.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/UserSharedRecord.h"

#include <algorithm>
#include <chrono>
#include <iostream>

namespace {

// A record whose text does not start with this line decodes as damaged.
constexpr const char* kMagic = "velmora-channel 1\n";

// A live holder finishes within milliseconds; waiting longer means it is stuck (stopped
// in a debugger, say): the operation then fails with a message instead of hanging.
constexpr auto kLockTimeout = std::chrono::seconds(5);

std::string encodeState(const InstanceChannel::State& state)
{
    // Example: pid 42 with the single command "ab" gives "velmora-channel 1\nrunningPid_
    // 42\ncommands 1\n2\nab\n". Length prefixes let a command hold newlines.
    std::string bytes = kMagic;
    bytes += "runningPid_ " + std::to_string(state.runningPid) + "\n";
    bytes += "commands " + std::to_string(state.commands.size()) + "\n";
    for (const auto& command : state.commands)
        bytes += std::to_string(command.size()) + "\n" + command + "\n";
    return bytes;
}

// Reads a decimal number ended by '\n' at position; false when there is none.
bool readNumber(const std::string& bytes, std::size_t& position, unsigned long long& value)
{
    const auto end = bytes.find('\n', position);
    // Rejects a missing newline, an empty number and more than 19 digits, so the value always fits
    // into unsigned long long.
    if (end == std::string::npos || end == position || end - position > 19)
        return false;
    value = 0;
    for (std::size_t i = position; i < end; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned long long>(bytes[i] - '0');
    }
    // The position moves past the newline only on success.
    position = end + 1;
    return true;
}

bool readWord(const std::string& bytes, std::size_t& position, const std::string& word)
{
    if (bytes.compare(position, word.size(), word) != 0)
        return false;
    position += word.size();
    return true;
}

// The state a record holds; nothing when it is damaged (a writer killed half-way).
bool decodeState(const std::string& bytes, InstanceChannel::State& state)
{
    // Reset first, so a failed decode leaves no half-read commands behind.
    state = InstanceChannel::State();
    // An empty record is a fresh one and holds the empty state, not damage.
    if (bytes.empty())
        return true;
    std::size_t position = 0;
    unsigned long long count = 0;
    if (!readWord(bytes, position, kMagic) || !readWord(bytes, position, "runningPid_ ") ||
        !readNumber(bytes, position, state.runningPid) || !readWord(bytes, position, "commands ") ||
        !readNumber(bytes, position, count))
        return false;
    for (unsigned long long i = 0; i < count; ++i) {
        unsigned long long length = 0;
        // length below the remaining size keeps both the command and its newline inside bytes:
        // with "ab\n" left, length 2 passes and bytes[position + 2] is '\n'.
        if (!readNumber(bytes, position, length) || length >= bytes.size() - position ||
            bytes[position + length] != '\n')
            return false;
        state.commands.push_back(bytes.substr(position, length));
        position += length + 1;
    }
    return true;
}

bool pidIsLiveInstance(unsigned long long pid)
{
    // Id 0 means no registration.
    return pid != 0 && platform::isVelmoraProcess(pid);
}

} // namespace

// Holds the record's lock (or, for a lone instance, the local mutex) for one operation.
class InstanceChannel::Guard {
public:
    explicit Guard(InstanceChannel& owner)
        : channel(owner)
    {
        // A lone instance serialises its operations with localMutex, which unique_lock releases.
        if (!channel.available()) {
            local = std::unique_lock<std::mutex>(channel.localMutex);
            return;
        }
        // On timeout the constructor throws, so the destructor never unlocks a lock that is not
        // held.
        if (!channel.record->lock(kLockTimeout))
            throw std::runtime_error("the command channel " + channel.record->location() +
                                     " stays locked by another Velmora process");
    }
    ~Guard()
    {
        if (channel.available())
            channel.record->unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    InstanceChannel& channel;
    std::unique_lock<std::mutex> local;
};

std::string InstanceChannel::segmentName(const LocalConfig& config)
{
#ifdef _WIN32
    return config.SharedMemName();
#else
    // Outside Windows the name also carries the user id and data-directory tag, so users and data
    // directories get separate channels.
    return config.SharedMemName() + "_" + platform::currentUserId() + platform::dataDirectoryTag();
#endif
}

std::string InstanceChannel::location(const LocalConfig& config)
{
    return platform::UserSharedRecord::locationFor(segmentName(config));
}

InstanceChannel::InstanceChannel(LocalConfig* localConfig)
    : config(localConfig)
    , record(std::make_unique<platform::UserSharedRecord>(
          segmentName(*localConfig), static_cast<std::size_t>(std::max(localConfig->SharedMemSize(), 0))))
{
    if (!record->isOpen()) {
        // The reason is kept for problem().
        lastProblem = record->error();
        std::cerr << "velmora: the command channel cannot be used (" << lastProblem
                  << "); running as a lone instance without it" << std::endl;
    }
}

InstanceChannel::~InstanceChannel()
{
    Unregister();
}

void InstanceChannel::Unregister()
{
    // Runs at most once, and only after a successful RegisterRunningPid.
    if (!isRegistered || !available())
        return;
    isRegistered = false;
    try {
        Guard guard(*this);
        State state = load();
        // A mark that now names another process is left as it is.
        if (state.runningPid == platform::currentProcessId()) {
            state.runningPid = 0;
            store(state);
        }
    } catch (const std::exception& error) {
        // Errors are printed, not thrown, because this also runs from the destructor.
        std::cerr << "velmora: could not clear the running-instance mark: " << error.what() << '\n';
    }
}

bool InstanceChannel::available() const
{
    return record->isOpen();
}

InstanceChannel::State InstanceChannel::load()
{
    if (!available())
        return local;
    State state;
    const auto bytes = record->read();
    // An unreadable or damaged record is rewritten empty, dropping any stored id and commands.
    if (!bytes || !decodeState(*bytes, state)) {
        std::cerr << "velmora: the command channel held damaged data; it starts empty" << std::endl;
        record->write(encodeState(State()));
        return State();
    }
    return state;
}

void InstanceChannel::store(const State& state)
{
    if (!available()) {
        local = state;
        return;
    }
    const std::string bytes = encodeState(state);
    // The size is checked before writing, so a command that does not fit leaves the record
    // unchanged.
    if (bytes.size() > record->capacity())
        throw CommandTooLarge("the command does not fit into the command channel");
    if (!record->write(bytes))
        throw std::runtime_error("cannot write the command channel " + record->location());
}

bool InstanceChannel::IsAnotherInstanceRunning()
{
    Guard guard(*this);
    State state = load();
    if (state.runningPid == 0) {
        DebugLog::line("not pid");
        return false;
    }
    DebugLog::line("got pid form shmem");
    // An id equal to this process's own is treated like a stale one and cleared below.
    if (state.runningPid != platform::currentProcessId() && pidIsLiveInstance(state.runningPid))
        return true;
    DebugLog::line("no process with pid");
    state.runningPid = 0;
    store(state);
    return false;
}

bool InstanceChannel::RegisterRunningPid()
{
    Guard guard(*this);
    State state = load();
    const unsigned long long self = platform::currentProcessId();
    // Check and set happen under one lock, so of two processes starting together only one can win.
    if (state.runningPid != 0 && state.runningPid != self && pidIsLiveInstance(state.runningPid))
        return false;
    state.runningPid = self;
    store(state);
    isRegistered = true;
    return true;
}

void InstanceChannel::PushCommand(const std::string& command)
{
    Guard guard(*this);
    State state = load();
    // Load, append and store under one guard, so concurrent pushes from several processes all
    // survive.
    state.commands.push_back(command);
    store(state);
}

bool InstanceChannel::IsEmpty()
{
    Guard guard(*this);
    return load().commands.empty();
}

std::string InstanceChannel::PopCommand()
{
    Guard guard(*this);
    State state = load();
    if (state.commands.empty())
        return std::string();
    // The back holds the newest command.
    std::string command = std::move(state.commands.back());
    state.commands.pop_back();
    store(state);
    return command;
}
