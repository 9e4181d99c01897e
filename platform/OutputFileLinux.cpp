// Linux: the temporary file is created with O_CREAT|O_EXCL|O_NOFOLLOW next to the target;
// rename() replaces the directory entry itself, so even a link planted between the check and
// the rename is replaced rather than written through.
#ifndef _WIN32

#include "platform/OutputFile.h"
#include "platform/PosixSupport.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

std::string temporaryName(const std::string& target)
{
    static std::atomic<unsigned> counter{0};
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    const auto slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return directory + "." + name + ".part-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
        std::to_string(generator() % 1000000000ULL);
}

// The temporary names of the files open in this process, for discardAllOpen(). A commit
// renames under the same lock, so a file is either complete at its target or removed.
std::mutex& openFilesMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::set<std::string>& openFiles()
{
    static std::set<std::string> names;
    return names;
}

bool& discardedAll()
{
    static bool discarded = false;
    return discarded;
}

} // namespace

void OutputFile::discardAllOpen()
{
    std::lock_guard<std::mutex> lock(openFilesMutex());
    discardedAll() = true;
    for (const auto& name : openFiles())
        unlink(name.c_str());
    openFiles().clear();
}

OutputFile::OutputFile(std::string targetPath)
    : target(std::move(targetPath))
{
}

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::targetIsReplaceable()
{
    struct stat st { };
    if (lstat(target.c_str(), &st) != 0)
        return true; // nothing there (or unreadable: the rename will tell)
    if (S_ISLNK(st.st_mode)) {
        errorText = target + " is a symbolic link; it is left untouched and nothing is written through it.";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errorText = target + " exists and is not a regular file; it is left untouched.";
        return false;
    }
    return true;
}

bool OutputFile::open()
{
    errorText.clear();
    if (target.empty() || target.back() == '/') {
        errorText = "No file name to write to.";
        return false;
    }
    if (!targetIsReplaceable())
        return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temporary = temporaryName(target);
        // Created and listed under one lock: discardAllOpen() never misses a file, and no file
        // is created once it ran.
        std::lock_guard<std::mutex> lock(openFilesMutex());
        if (discardedAll()) {
            errorText = "Writing " + target + " was interrupted.";
            temporary.clear();
            return false;
        }
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            openFiles().insert(temporary);
            break;
        }
        if (errno != EEXIST) {
            errorText = "Cannot create a file in " + posix::directoryOf(target) + ": " + std::strerror(errno);
            temporary.clear();
            return false;
        }
    }
    if (fd < 0) {
        errorText = "Cannot create a file in " + posix::directoryOf(target) + ".";
        temporary.clear();
        return false;
    }
    // A replaced file of the user's own keeps its permission bits, never setuid, setgid or
    // sticky: a file planted by someone else (in a directory others can write to) must not
    // hand its mode, say a setuid bit, to what this user writes. Anything else keeps the
    // default mode.
    struct stat existing { };
    if (lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && existing.st_uid == geteuid())
        fchmod(fd, existing.st_mode & 0777);
    return true;
}

bool OutputFile::commit()
{
    if (fd < 0) {
        errorText = "The file " + target + " was not opened.";
        return false;
    }
    bool ok = fsync(fd) == 0;
    if (!ok)
        errorText = "Cannot write " + target + ": " + std::strerror(errno);
    ok = close(fd) == 0 && ok;
    fd = -1;
    if (!ok) {
        if (errorText.empty())
            errorText = "Cannot write " + target + ": " + std::strerror(errno);
        discard();
        return false;
    }
    if (!targetIsReplaceable()) {
        discard();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(openFilesMutex());
        if (openFiles().erase(temporary) == 0) {
            errorText = "Writing " + target + " was interrupted.";
            temporary.clear();
            return false;
        }
        if (rename(temporary.c_str(), target.c_str()) != 0) {
            errorText = "Cannot save " + target + ": " + std::strerror(errno);
            unlink(temporary.c_str());
            temporary.clear();
            return false;
        }
    }
    temporary.clear();
    posix::syncDirectoryOf(target);
    return true;
}

bool OutputFile::matchesTarget() const
{
    if (temporary.empty())
        return false;
    const int written = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int existing = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    bool same = written >= 0 && existing >= 0;
    struct stat a {
    }, b{};
    same = same && fstat(written, &a) == 0 && fstat(existing, &b) == 0 && S_ISREG(b.st_mode) && a.st_size == b.st_size;
    std::vector<char> left(1 << 16), right(1 << 16);
    while (same) {
        const ssize_t n = read(written, left.data(), left.size());
        if (n <= 0) {
            same = n == 0;
            break;
        }
        ssize_t got = 0;
        while (got < n) {
            const ssize_t r = read(existing, right.data() + got, static_cast<std::size_t>(n - got));
            if (r <= 0)
                break;
            got += r;
        }
        same = got == n && std::memcmp(left.data(), right.data(), static_cast<std::size_t>(n)) == 0;
    }
    if (written >= 0)
        close(written);
    if (existing >= 0)
        close(existing);
    return same;
}

bool OutputFile::commitAsNew(const std::string& path)
{
    nameTaken = false;
    errorText.clear();
    if (fd >= 0) {
        const bool ok = fsync(fd) == 0;
        const int error = errno;
        close(fd);
        fd = -1;
        if (!ok) {
            errorText = "Cannot write " + path + ": " + std::strerror(error);
            discard();
            return false;
        }
    }
    if (temporary.empty()) {
        errorText = "The file " + path + " was not opened.";
        return false;
    }
    std::lock_guard<std::mutex> lock(openFilesMutex());
    if (openFiles().count(temporary) == 0) {
        errorText = "Writing " + path + " was interrupted.";
        temporary.clear();
        return false;
    }
    // link() never replaces: the new name is taken only if nothing is there, link or not.
    if (link(temporary.c_str(), path.c_str()) != 0) {
        nameTaken = errno == EEXIST;
        errorText = "Cannot save " + path + ": " + std::strerror(errno);
        return false;
    }
    openFiles().erase(temporary);
    unlink(temporary.c_str());
    temporary.clear();
    posix::syncDirectoryOf(path);
    return true;
}

void OutputFile::discard()
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    if (!temporary.empty()) {
        std::lock_guard<std::mutex> lock(openFilesMutex());
        if (openFiles().erase(temporary) > 0)
            unlink(temporary.c_str());
        temporary.clear();
    }
}

} // namespace platform

#endif
