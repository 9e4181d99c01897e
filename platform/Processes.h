#pragma once

#include <string>
#include <vector>

namespace platform {

unsigned long long currentProcessId();

// True when pid names a running process whose executable has the same file name
// as this program.
bool isVelmoraProcess(unsigned long long pid);

// Identifies the current user account (Linux: the numeric uid), for per-user
// names of shared objects.
std::string currentUserId();

// Starts program with args as separate argv entries, without a shell, detached
// from this process. A program name without a directory is looked up in PATH.
// True when the program was started.
bool startProgram(const std::string& program, const std::vector<std::string>& args);

} // namespace platform
