#pragma once

#include <string>

namespace platform {

// A file that replaces `targetPath` only once it is complete, and never through a link.
// open() creates a new file under a temporary name in the target's directory (exclusive
// create, no link followed); commit() renames it over the target. Whatever sits at the
// target name must be a regular file or nothing: a symbolic link, directory, pipe or device
// there is refused (at open() and again at commit()) and left untouched. A replaced file of
// the user's own keeps its permission bits (never setuid, setgid or sticky); a new file, or one
// replacing another user's file, gets the usual 0666 less the umask. The temporary file
// is removed unless committed.
class OutputFile {
public:
    explicit OutputFile(std::string targetPath);
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False with error() set when the target is refused or the file cannot be created.
    bool open();
    // The open file's descriptor (a C runtime descriptor on Windows); -1 before open().
    // It stays owned by this object.
    int descriptor() const { return fd; }
    // Flushes the file to disk and renames it over the target. False with error() set; the
    // target is then as it was.
    bool commit();
    // Whether a regular file at the target holds exactly the bytes written so far (false when
    // there is none or it cannot be read). For deciding whether replacing it changes anything.
    bool matchesTarget() const;
    // Like commit(), but saves the file as `path` (in the target's directory) and only when
    // nothing is there: False with exists() true when the name is taken (the file stays open
    // for another name), false with error() set on any other failure.
    bool commitAsNew(const std::string& path);
    bool exists() const { return nameTaken; }

    // Removes the temporary file of every OutputFile of this process that is open and not yet
    // committed, for a process about to end on a signal: nothing partial is left behind, and
    // a later open() or commit() fails.
    static void discardAllOpen();

    const std::string& error() const { return errorText; }
    const std::string& targetPath() const { return target; }

private:
    bool targetIsReplaceable();
    void discard();

    std::string target;
    std::string temporary;
    std::string errorText;
    int fd = -1;
    bool nameTaken = false;
};

} // namespace platform
