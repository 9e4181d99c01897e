#pragma once

#include <optional>
#include <string>

namespace platform {

// Reads a whole file as bytes; nullopt when it does not exist or cannot be read.
std::optional<std::string> readFile(const std::string& path);

// Replaces path with bytes: writes a temporary file in the same directory,
// flushes it to disk and renames it into place, so a reader sees either the old
// or the new content, never a partial file. ownerOnly restricts the new file to
// the current user (mode 0600 on Linux). False on any failure; the previous file
// is then untouched.
bool writeFileAtomically(const std::string& path, const std::string& bytes, bool ownerOnly);

bool fileExists(const std::string& path);

} // namespace platform
