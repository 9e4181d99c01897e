/*
 * Linux helpers for finding, creating and syncing directories and for writing whole buffers.
 * homeDirectory() and xdgBaseDirectory() resolve base paths, withSeparator() normalises their
 * ending, and makeDirectories() creates them. directoryOf() and syncDirectoryOf() make a rename
 * durable. Failure comes back as an empty string or false.
 */
#ifndef _WIN32

#include "platform/PosixSupport.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace posix {

std::string homeDirectory()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    // sysconf returns -1 when no limit is known, so 16384 bytes are used instead.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return result->pw_dir;
    return {};
}

std::string xdgBaseDirectory(const char* envName, const char* fallbackUnderHome)
{
    const char* value = std::getenv(envName);
    if (value && value[0] == '/')
        return value;
    const std::string home = homeDirectory();
    if (home.empty())
        return {};
    // For example, HOME=/home/u and ".local/share" give /home/u/.local/share.
    return withSeparator(home) + fallbackUnderHome;
}

bool makeDirectories(const std::string& pathIn, mode_t mode)
{
    std::string path = pathIn;
    // Trailing slashes are stripped, except for a lone "/": "/a/b//" becomes "/a/b".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty())
        return false;
    struct stat st { };
    // An existing path succeeds only if it is a directory, and its mode is left unchanged.
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Create each missing parent, then the directory itself.
    std::string::size_type pos = 1;
    // The search starts at 1, so the leading "/" yields no empty parent. For "/a/b/c" this creates
    // "/a" and "/a/b"; EEXIST lets parents that already exist pass.
    while ((pos = path.find('/', pos)) != std::string::npos) {
        const std::string parent = path.substr(0, pos);
        ++pos;
        // A doubled slash gives a parent ending in "/", which is skipped.
        if (parent.empty() || parent.back() == '/')
            continue;
        if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return false;
    // EEXIST is also reported when a file holds the name, so this stat confirms that a directory
    // is there.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string readLink(const std::string& path)
{
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return {};
        // readlink does not add a terminator, and a result that fills the buffer may be truncated,
        // so the buffer doubles and the call is repeated.
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string directoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void syncDirectoryOf(const std::string& path)
{
    const int fd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

std::string withSeparator(std::string path)
{
    // A run of trailing slashes collapses to one: "/a//" becomes "/a/".
    while (path.size() > 1 && path.back() == '/' && path[path.size() - 2] == '/')
        path.pop_back();
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

bool writeAll(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace posix
} // namespace platform

#endif
