// Linux: a file in the user's runtime directory (tmpfs), read and written whole under flock().
#ifndef _WIN32

#include "platform/UserSharedRecord.h"
#include "platform/PosixSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

// Pause between non-blocking flock attempts in lock(); lock() can overshoot its timeout by up to
// this much.
constexpr auto kLockRetry = std::chrono::milliseconds(5);

// Formats the permission bits as four octal digits for error texts, e.g. the mode 0100644 of a
// regular file gives "0644".
std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The directory of the records: $XDG_RUNTIME_DIR/velmora when a runtime directory is set.
std::string recordDirectory()
{
    // An unset or relative XDG_RUNTIME_DIR falls back to /dev/shm.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/velmora";
    return "/dev/shm";
}

// Creates the private directory when missing; "" when it is fit for use, else the reason.
std::string checkPrivateDirectory(const std::string& directory)
{
    // /dev/shm is shared by all users and is not created here, so it passes unchecked; the file
    // checks in the constructor then guard the record.
    if (directory == "/dev/shm")
        return {};
    // EEXIST is accepted because the directory may remain from an earlier run or be made at the
    // same moment by another process; the checks below then decide whether it is fit.
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + directory + ": " + std::strerror(errno);
    struct stat st { };
    // lstat rather than stat, so a symbolic link in place of the directory fails the S_ISDIR test
    // instead of being followed.
    if (lstat(directory.c_str(), &st) != 0)
        return "cannot read " + directory + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return directory + " is not a directory";
    if (st.st_uid != geteuid())
        return directory + " belongs to user " + std::to_string(st.st_uid) + ", not to this user";
    if ((st.st_mode & 077) != 0)
        return directory + " is open to other users (mode " + octal(st.st_mode) + ")";
    return {};
}

} // namespace

struct UserSharedRecord::Handles {
    int fd = -1;
    std::timed_mutex threads; // flock() does not exclude the threads sharing one descriptor
};

std::string UserSharedRecord::locationFor(const std::string& name)
{
    return recordDirectory() + "/" + name;
}

UserSharedRecord::UserSharedRecord(const std::string& name, std::size_t capacity)
    : handles(std::make_unique<Handles>())
    , path(locationFor(name))
    , capacityBytes(capacity)
{
    const std::string directoryProblem = checkPrivateDirectory(recordDirectory());
    if (!directoryProblem.empty()) {
        errorText = directoryProblem;
        return;
    }
    // Opened first without O_CREAT: in a sticky directory (/dev/shm) the kernel may refuse to
    // "create" a file another user already made there, and the checks below give the reason.
    int fd = -1;
    // At most two rounds: if another process creates the file between the plain open failing with
    // ENOENT and the O_EXCL create failing with EEXIST, the second round opens that file.
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            break;
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            fchmod(fd, 0600); // whatever the umask
        else if (errno != EEXIST)
            break;
    }
    if (fd < 0) {
        // errno still holds the value from the last failed open; O_NOFOLLOW reports a symbolic
        // link at the path as ELOOP.
        errorText = errno == ELOOP ? path + " is a symbolic link" : "cannot open " + path + ": " + std::strerror(errno);
        return;
    }
    struct stat st { };
    if (fstat(fd, &st) != 0) {
        errorText = "cannot read " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        errorText = path + " is not a regular file";
    } else if (st.st_uid != geteuid()) {
        errorText = path + " belongs to user " + std::to_string(st.st_uid) + ", not to this user";
    } else if ((st.st_mode & 0777) != 0600) {
        errorText = path + " has mode " + octal(st.st_mode) + " instead of 0600";
    }
    if (!errorText.empty()) {
        close(fd);
        return;
    }
    handles->fd = fd;
}

UserSharedRecord::~UserSharedRecord()
{
    if (handles->fd >= 0)
        close(handles->fd);
}

bool UserSharedRecord::isOpen() const
{
    return handles->fd >= 0;
}

bool UserSharedRecord::lock(std::chrono::milliseconds timeout)
{
    if (!isOpen())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The thread mutex is taken first with the same deadline, so the threads of this process queue
    // on it and only one of them at a time polls flock.
    if (!handles->threads.try_lock_until(deadline))
        return false;
    for (;;) {
        if (flock(handles->fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        // Errors other than a held lock or an interrupt end the wait at once; on any failure the
        // thread mutex is released so a later lock() can proceed.
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            handles->threads.unlock();
            return false;
        }
        std::this_thread::sleep_for(kLockRetry);
    }
}

void UserSharedRecord::unlock()
{
    // Releases in the reverse order of lock(): the file lock first, then the thread mutex.
    flock(handles->fd, LOCK_UN);
    handles->threads.unlock();
}

std::optional<std::string> UserSharedRecord::read()
{
    std::string bytes;
    char buffer[4096];
    for (off_t offset = 0;;) {
        // pread at explicit offsets reads from the start whatever file position write() left
        // behind.
        const ssize_t n = pread(handles->fd, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        offset += n;
        // Growth past capacity counts as a read failure, so a caller never gets a truncated
        // record.
        if (bytes.size() > capacityBytes)
            return std::nullopt;
    }
}

bool UserSharedRecord::write(const std::string& bytes)
{
    if (bytes.size() > capacityBytes)
        return false;
    // The record is rewritten from offset 0 and then truncated to its new length, so a shorter
    // record leaves no old tail: replacing 10 bytes by 4 writes 4 bytes and truncates the file to
    // 4.
    return lseek(handles->fd, 0, SEEK_SET) == 0 && posix::writeAll(handles->fd, bytes.data(), bytes.size()) &&
        ftruncate(handles->fd, static_cast<off_t>(bytes.size())) == 0;
}

} // namespace platform

#endif
