#pragma once

// Helpers shared by the Linux sources of this folder; not part of the interface.
#ifndef _WIN32

#include <string>
#include <sys/types.h>

namespace platform {
namespace posix {

// $HOME, or the account's home directory from the password database.
std::string homeDirectory();

// An XDG base directory: the value of envName when it is an absolute path
// (relative values are ignored, as the XDG rules require), else home + fallback.
// No trailing separator.
std::string xdgBaseDirectory(const char* envName, const char* fallbackUnderHome);

// mkdir -p; the last component gets mode, missing parents get 0700.
// True when the directory exists afterwards.
bool makeDirectories(const std::string& path, mode_t mode);

// Target of a symbolic link such as /proc/self/exe; "" on failure.
std::string readLink(const std::string& path);

// path with exactly one trailing "/".
std::string withSeparator(std::string path);

// The directory part of path ("." for a bare name, "/" at the root).
std::string directoryOf(const std::string& path);

// fsync()s the directory holding path, so a rename into it is durable; best effort.
void syncDirectoryOf(const std::string& path);

// Writes all `size` bytes, retrying after signals and short writes. False on an error.
bool writeAll(int fd, const void* data, size_t size);

} // namespace posix
} // namespace platform

#endif
