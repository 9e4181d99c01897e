// Linux processes:
//   process check -> /proc/PID/exe names a file whose file name equals this
//                    program's own (/proc/self/exe); a " (deleted)" mark left by an
//                    upgrade of the binary is ignored.
//   current user  -> the numeric uid as text.
//   start         -> double fork + execv, no shell: the grandchild is re-parented
//                    to init, so no zombie remains; a close-on-exec pipe reports
//                    whether execv succeeded. Descriptors other than 0-2 are
//                    closed in the started program.
#ifndef _WIN32

#include "platform/Processes.h"
#include "platform/PosixSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

std::string executableFileName(const std::string& link)
{
    std::string target = posix::readLink(link);
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
        target.resize(target.size() - deleted.size());
    const auto slash = target.rfind('/');
    return slash == std::string::npos ? target : target.substr(slash + 1);
}

bool isExecutableFile(const std::string& path)
{
    struct stat st { };
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Resolves a program name through PATH (before forking: the child may only make
// async-signal-safe calls). Only absolute entries count: an empty or relative one would mean
// the current directory, where anyone who can write a file there could plant the program.
std::string resolveProgram(const std::string& program)
{
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return isExecutableFile(program) ? program : std::string();
    const char* pathEnv = std::getenv("PATH");
    const std::string path = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    std::string::size_type start = 0;
    for (;;) {
        const auto end = path.find(':', start);
        const std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = posix::withSeparator(dir) + program;
        if (!dir.empty() && dir[0] == '/' && isExecutableFile(candidate))
            return candidate;
        if (end == std::string::npos)
            return {};
        start = end + 1;
    }
}

} // namespace

unsigned long long currentProcessId()
{
    return static_cast<unsigned long long>(getpid());
}

bool isVelmoraProcess(unsigned long long pid)
{
    if (pid == 0 || pid > static_cast<unsigned long long>(INT32_MAX))
        return false;
    const std::string own = executableFileName("/proc/self/exe");
    if (own.empty())
        return false;
    return executableFileName("/proc/" + std::to_string(pid) + "/exe") == own;
}

std::string currentUserId()
{
    return std::to_string(static_cast<unsigned long long>(getuid()));
}

bool startProgram(const std::string& program, const std::vector<std::string>& args)
{
    const std::string resolved = resolveProgram(program);
    if (resolved.empty())
        return false;

    // Everything the child needs is prepared here.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;

    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        // Intermediate child: start the grandchild and leave at once.
        close(report[0]);
        const pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        setsid();
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        // The started program gets no descriptor of ours but the standard three
        // (and the report pipe, closed by execv).
        const unsigned reportFd = static_cast<unsigned>(report[1]);
        if (reportFd > 3)
            close_range(3, reportFd - 1, 0);
        close_range(reportFd + 1, ~0U, 0);
        execv(resolved.c_str(), argv.data());
        const int error = errno;
        ssize_t ignored = write(report[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }

    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    const bool forked = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // End of file without data: execv succeeded and closed the pipe.
    int error = 0;
    ssize_t n;
    while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) { }
    close(report[0]);
    return forked && n == 0;
}

} // namespace platform

#endif
