#pragma once

#include <optional>
#include <string>

namespace platform {

// Encrypts and authenticates bytes under a key that belongs to the current user
// account, so that only this user can read them back. nullopt on failure.
std::optional<std::string> protectData(const std::string& plain);

// Reverses protectData. nullopt when the blob is damaged, truncated, tampered
// with, or was made under another user's key.
std::optional<std::string> unprotectData(const std::string& blob);

} // namespace platform
