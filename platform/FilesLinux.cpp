// Linux files: plain POSIX I/O. Atomic replacement writes a mkstemp file in the
// target's directory, fsyncs it, and rename()s it over the target.
#ifndef _WIN32

#include "platform/Files.h"
#include "platform/PosixSupport.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

// Reads through the descriptor until end of file, retrying reads a signal interrupted; a directory
// or any read error gives nothing.
std::optional<std::string> readFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st { };
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, bool ownerOnly)
{
    // A path ending in a slash names no file to write.
    if (path.empty() || path.back() == '/')
        return false;
    std::vector<char> tmpl(path.begin(), path.end());
    const std::string suffix = ".tmp-XXXXXX";
    tmpl.insert(tmpl.end(), suffix.begin(), suffix.end());
    tmpl.push_back('\0');
    // The temporary file is the target's name plus a random suffix, in the same directory, so the
    // rename stays on one file system.
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC); // created with mode 0600
    if (fd < 0)
        return false;
    const std::string tmpPath(tmpl.data());
    // mkostemp creates the file with mode 0600; unless ownerOnly is set, it is widened to 0644
    // before anything is written.
    bool ok = ownerOnly || fchmod(fd, 0644) == 0;
    ok = ok && posix::writeAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    // close runs even when an earlier step failed, and a failing close also fails the write.
    ok = (close(fd) == 0) && ok;
    if (ok && rename(tmpPath.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        unlink(tmpPath.c_str());
        return false;
    }
    posix::syncDirectoryOf(path); // makes the rename itself durable
    return true;
}

bool fileExists(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0;
}

} // namespace platform

#endif
