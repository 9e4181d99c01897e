#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// A small record of bytes shared by the processes of one user, under an exclusive lock that
// the kernel releases when its holder dies (a killed process never blocks the next one).
//
// Linux: a file in $XDG_RUNTIME_DIR/velmora/ (directory 0700), or in /dev/shm when no
// runtime directory is set, opened without following links; the lock is flock() on it.
// Windows: a named file mapping and mutex in the session namespace whose names carry the
// user's SID and whose DACL admits that user alone.
//
// Whatever is found under the name must belong to the current user and be closed to others
// (Linux: owner = the user, mode 0600, directory 0700); otherwise the record stays closed and
// error() says why, so a record another account prepared is never used.
class UserSharedRecord {
public:
    UserSharedRecord(const std::string& name, std::size_t capacity);
    ~UserSharedRecord();

    UserSharedRecord(const UserSharedRecord&) = delete;
    UserSharedRecord& operator=(const UserSharedRecord&) = delete;

    bool isOpen() const;
    const std::string& error() const { return errorText; }
    // Where the record lives (a path on Linux, the object name on Windows).
    const std::string& location() const { return path; }
    std::size_t capacity() const { return capacityBytes; }

    // Takes the lock (also against the other threads of this process), waiting at most
    // `timeout`; false when it was not taken.
    bool lock(std::chrono::milliseconds timeout);
    void unlock();

    // Under the lock: the whole record ("" when new), nothing on a read failure.
    std::optional<std::string> read();
    // Under the lock: replaces the record. False when bytes exceed capacity() or the write fails.
    bool write(const std::string& bytes);

    // Where a record of this name lives for the current user.
    static std::string locationFor(const std::string& name);

private:
    struct Handles;
    std::unique_ptr<Handles> handles;
    std::string path;
    std::string errorText;
    std::size_t capacityBytes;
};

} // namespace platform
