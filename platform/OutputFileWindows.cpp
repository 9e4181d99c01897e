// Windows: the temporary file is created with _O_EXCL (CREATE_NEW, which never opens an
// existing entry, link or not) next to the target and moved over it with MoveFileExW, which
// replaces a directory entry rather than writing through it. A reparse point (symbolic link,
// junction) or directory at the target name is refused.
#ifdef _WIN32

#include "platform/OutputFile.h"
#include "platform/WindowsSupport.h"

#include <atomic>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace platform {
namespace {

std::string temporaryName(const std::string& target)
{
    static std::atomic<unsigned> counter{0};
    return target + ".part-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + "-" +
        std::to_string(GetTickCount());
}

} // namespace

OutputFile::OutputFile(std::string targetPath)
    : m_target(std::move(targetPath))
{
}

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::targetIsReplaceable()
{
    const DWORD attributes = GetFileAttributesW(win::toWide(m_target).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        m_error = m_target + " is a symbolic link; it is left untouched and nothing is written through it.";
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        m_error = m_target + " exists and is not a regular file; it is left untouched.";
        return false;
    }
    return true;
}

bool OutputFile::open()
{
    m_error.clear();
    if (m_target.empty() || m_target.back() == '\\' || m_target.back() == '/') {
        m_error = "No file name to write to.";
        return false;
    }
    if (!targetIsReplaceable())
        return false;
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
        m_temporary = temporaryName(m_target);
        m_fd = _wopen(win::toWide(m_temporary).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                      _S_IREAD | _S_IWRITE);
    }
    if (m_fd < 0) {
        m_error = "Cannot create a file next to " + m_target + ".";
        m_temporary.clear();
        return false;
    }
    return true;
}

bool OutputFile::commit()
{
    if (m_fd < 0) {
        m_error = "The file " + m_target + " was not opened.";
        return false;
    }
    bool ok = _commit(m_fd) == 0;
    ok = _close(m_fd) == 0 && ok;
    m_fd = -1;
    if (!ok) {
        m_error = "Cannot write " + m_target + ".";
        discard();
        return false;
    }
    if (!targetIsReplaceable()) {
        discard();
        return false;
    }
    if (!MoveFileExW(win::toWide(m_temporary).c_str(), win::toWide(m_target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        m_error = "Cannot save " + m_target + ".";
        discard();
        return false;
    }
    m_temporary.clear();
    return true;
}

void OutputFile::discardAllOpen()
{
    // Only velmora-cli, built for Linux, ends on a signal with files open.
}

void OutputFile::discard()
{
    if (m_fd >= 0) {
        _close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        DeleteFileW(win::toWide(m_temporary).c_str());
        m_temporary.clear();
    }
}

} // namespace platform

#endif
