#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

// Starts `arguments` (the program by absolute path, or by name on the PATH) as a child with
// its output (both streams) appended to `outputFile`. The child is killed when the thread
// that started it ends, so a test halted by a failed check or a sanitizer leaves no process
// behind. Throws std::runtime_error when the program cannot be found or started.
inline pid_t spawnChild(std::vector<std::string> arguments, const std::string& outputFile)
{
    if (arguments.front().find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        std::string found;
        for (std::size_t start = 0; start <= dirs.size() && found.empty();) {
            const auto end = std::min(dirs.find(':', start), dirs.size());
            const std::string candidate = dirs.substr(start, end - start) + "/" + arguments.front();
            if (end > start && ::access(candidate.c_str(), X_OK) == 0)
                found = candidate;
            start = end + 1;
        }
        if (found.empty())
            throw std::runtime_error(arguments.front() + " is not on the PATH");
        arguments.front() = found;
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("cannot start " + arguments.front());
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        const int fd = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    return child;
}
