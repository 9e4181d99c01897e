// Windows: the temporary file is created with _O_EXCL (CREATE_NEW, which never opens an
// existing entry, link or not) next to the target and moved over it with MoveFileExW, which
// replaces a directory entry rather than writing through it. A reparse point (symbolic link,
// junction) or directory at the target name is refused.
#ifdef _WIN32

#include "platform/OutputFile.h"
#include "platform/WindowsSupport.h"

#include <atomic>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace platform {
namespace {

// Appends ".part-", the process id, a per-process counter and the tick count to the full target
// path, so the file sits in the target's directory: for C:\d\a.txt in process 42, the first call
// gives C:\d\a.txt.part-42-0-<ticks>. The counter keeps two names of one process apart even within
// the same tick.
std::string temporaryName(const std::string& target)
{
    static std::atomic<unsigned> counter{0};
    return target + ".part-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + "-" +
        std::to_string(GetTickCount());
}

} // namespace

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
    const DWORD attributes = GetFileAttributesW(win::toWide(target).c_str());
    // A failed lookup counts as replaceable: either nothing is there, or the later move reports
    // the problem.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    // A directory junction carries both this bit and the directory bit, so testing this first
    // gives it the link message.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        errorText = target + " is a symbolic link; it is left untouched and nothing is written through it.";
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        errorText = target + " exists and is not a regular file; it is left untouched.";
        return false;
    }
    return true;
}

bool OutputFile::open()
{
    errorText.clear();
    if (target.empty() || target.back() == '\\' || target.back() == '/') {
        errorText = "No file name to write to.";
        return false;
    }
    if (!targetIsReplaceable())
        return false;
    // The loop ends as soon as fd is valid. _O_EXCL fails on any existing name, so a collision
    // just tries a fresh name, at most 16 times.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = temporaryName(target);
        // _O_BINARY writes bytes untranslated and _O_NOINHERIT keeps the descriptor out of child
        // processes.
        fd = _wopen(win::toWide(temporary).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
    }
    if (fd < 0) {
        errorText = "Cannot create a file next to " + target + ".";
        temporary.clear();
        return false;
    }
    return true;
}

bool OutputFile::commit()
{
    if (fd < 0) {
        errorText = "The file " + target + " was not opened.";
        return false;
    }
    // The file is flushed before the move, so the target never names content that is not yet on
    // disk. It is closed even when the flush failed, because ok stands on the right of the &&.
    bool ok = _commit(fd) == 0;
    ok = _close(fd) == 0 && ok;
    fd = -1;
    if (!ok) {
        errorText = "Cannot write " + target + ".";
        discard();
        return false;
    }
    // Checked again because something may have appeared at the target while the file was being
    // written.
    if (!targetIsReplaceable()) {
        discard();
        return false;
    }
    if (!MoveFileExW(win::toWide(temporary).c_str(), win::toWide(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        errorText = "Cannot save " + target + ".";
        // discard() deletes the temporary, so the target stays as it was.
        discard();
        return false;
    }
    temporary.clear();
    return true;
}

bool OutputFile::matchesTarget() const
{
    if (temporary.empty())
        return false;
    const int written = _wopen(win::toWide(temporary).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    const int existing = _wopen(win::toWide(target).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    // Unequal lengths give false without reading anything, and so does a file that cannot be
    // opened.
    bool same = written >= 0 && existing >= 0 && _filelengthi64(written) == _filelengthi64(existing);
    std::vector<char> left(1 << 16), right(1 << 16);
    while (same) {
        const int n = _read(written, left.data(), static_cast<unsigned>(left.size()));
        if (n <= 0) {
            same = n == 0;
            break;
        }
        int got = 0;
        // One _read may return fewer bytes than asked, so this gathers n bytes; a shorter existing
        // file leaves got below n, and the result is false.
        while (got < n) {
            const int r = _read(existing, right.data() + got, static_cast<unsigned>(n - got));
            if (r <= 0)
                break;
            got += r;
        }
        same = got == n && std::memcmp(left.data(), right.data(), static_cast<std::size_t>(n)) == 0;
    }
    if (written >= 0)
        _close(written);
    if (existing >= 0)
        _close(existing);
    return same;
}

bool OutputFile::commitAsNew(const std::string& path)
{
    nameTaken = false;
    errorText.clear();
    // fd is already -1 when an earlier call found its name taken; the closed temporary is then
    // moved as it is.
    if (fd >= 0) {
        bool ok = _commit(fd) == 0;
        ok = _close(fd) == 0 && ok;
        fd = -1;
        if (!ok) {
            errorText = "Cannot write " + path + ".";
            discard();
            return false;
        }
    }
    if (temporary.empty()) {
        errorText = "The file " + path + " was not opened.";
        return false;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    if (!MoveFileExW(win::toWide(temporary).c_str(), win::toWide(path).c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        // The temporary is kept here, so the caller can try another path; otherwise the destructor
        // deletes it.
        nameTaken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
        errorText = "Cannot save " + path + ".";
        return false;
    }
    temporary.clear();
    return true;
}

void OutputFile::discardAllOpen()
{
    // Only velmora-cli, built for Linux, ends on a signal with files open.
}

// Each step resets its own field, so calling this again, for example from the destructor after a
// commit, does nothing.
void OutputFile::discard()
{
    if (fd >= 0) {
        _close(fd);
        fd = -1;
    }
    if (!temporary.empty()) {
        DeleteFileW(win::toWide(temporary).c_str());
        temporary.clear();
    }
}

} // namespace platform

#endif
