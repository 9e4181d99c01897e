#include "tools/cli/KeyAgent.h"

#include "pre/TextEncoding.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kListeningFd = 3;

class Descriptor {
public:
    explicit Descriptor(int descriptor = -1)
        : fd(descriptor)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }
    void reset(int descriptor)
    {
        if (fd >= 0)
            close(fd);
        fd = descriptor;
    }
    int release()
    {
        const int kept = fd;
        fd = -1;
        return kept;
    }

private:
    int fd;
};

bool peerIsThisUser(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

bool writeText(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One line of at most 4 KiB, waiting at most `milliseconds` for each piece.
std::optional<std::string> readLine(int fd, int milliseconds)
{
    std::string line;
    while (line.size() < 4096) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, milliseconds) <= 0)
            return std::nullopt;
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        if (c == '\n')
            return line;
        line += c;
    }
    return std::nullopt;
}

sockaddr_un addressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A connection to the running agent of this user, or -1.
int connectToAgent()
{
    const std::string path = KeyAgent::socketPath();
    if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path))
        return -1;
    struct stat st { };
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid())
        return -1;
    Descriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = addressOf(path);
    if (fd.get() < 0 || connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -1;
    // The socket's directory is private, but the answer is trusted only from this user.
    if (!peerIsThisUser(fd.get()))
        return -1;
    return fd.release();
}

std::optional<std::string> ask(const std::string& request)
{
    Descriptor fd(connectToAgent());
    if (fd.get() < 0 || !writeText(fd.get(), request + "\n"))
        return std::nullopt;
    return readLine(fd.get(), 5000);
}

void wipe(std::string& secret)
{
    volatile char* p = secret.empty() ? nullptr : &secret[0];
    for (std::size_t i = 0; i < secret.size(); ++i)
        p[i] = 0;
    secret.clear();
}

// The agent's socket at `path`, in a private directory of this user, listening.
std::optional<std::string> listenOn(const std::string& path, Descriptor& listening)
{
    const std::string directory = path.substr(0, path.rfind('/'));
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create " + directory + ": " + std::strerror(errno);
    struct stat st { };
    if (lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        return directory + " must be a directory of this user with mode 0700";
    unlink(path.c_str());

    listening.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = addressOf(path);
    const mode_t previous = umask(0177);
    const bool bound =
        listening.get() >= 0 && bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(previous);
    if (!bound || listen(listening.get(), 8) != 0)
        return "cannot listen on " + path + ": " + std::strerror(errno);
    return std::nullopt;
}

// Starts the agent detached from this process, with the socket as descriptor kListeningFd
// and `secretFd` (the key's pipe) as standard input; waits only for the first fork.
std::optional<std::string> spawnAgent(int listeningFd, int secretFd, std::chrono::seconds duration)
{
    const std::string seconds = std::to_string(duration.count());
    const pid_t child = fork();
    if (child < 0)
        return std::string("cannot start the agent: ") + std::strerror(errno);
    if (child == 0) {
        // A new session, detached from the terminal, then the agent in a fresh image: only
        // async-signal-safe calls until execv.
        if (fork() != 0)
            _exit(0);
        setsid();
        dup2(secretFd, STDIN_FILENO);
        dup2(listeningFd, kListeningFd);
        fcntl(kListeningFd, F_SETFD, 0);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        char program[] = "/proc/self/exe";
        char name[] = "velmora-cli";
        char option[] = "--agent-serve";
        char* argv[] = {name, option, const_cast<char*>(seconds.c_str()), nullptr};
        execv(program, argv);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return std::nullopt;
}

// The agent's first line on standard input: "OWNER<tab>KEY". False when it is not there.
bool readOwnerAndKey(std::string& owner, std::string& key)
{
    const auto line = readLine(STDIN_FILENO, 10000);
    if (!line)
        return false;
    std::string copy = *line;
    const auto tab = copy.find('\t');
    if (tab == std::string::npos) {
        wipe(copy);
        return false;
    }
    owner = copy.substr(0, tab);
    key.assign(copy, tab + 1, std::string::npos);
    wipe(copy);
    return true;
}

bool stopSignalPending()
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGINT) || sigismember(&pending, SIGTERM) || sigismember(&pending, SIGHUP);
}

// Answers one request of a client; false when it asked the agent to stop.
bool answer(int client, const std::string& owner, const std::string& key)
{
    const auto request = readLine(client, 2000);
    if (!request)
        return true;
    if (*request == "STOP") {
        writeText(client, "OK\n");
        return false;
    }
    if (*request == "GET " + owner) {
        std::string text = "KEY " + key + "\n";
        writeText(client, text);
        wipe(text);
    } else {
        writeText(client, "NONE\n");
    }
    return true;
}

} // namespace

namespace KeyAgent {

std::string socketPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/')
        return std::string();
    return std::string(runtime) + "/velmora/agent-" + std::to_string(getuid()) + ".sock";
}

std::optional<std::string> fetch(const std::string& owner)
{
    const auto answer = ask("GET " + owner);
    if (!answer || answer->rfind("KEY ", 0) != 0)
        return std::nullopt;
    try {
        return base64Decode(answer->substr(4));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool stop()
{
    const auto answer = ask("STOP");
    return answer && *answer == "OK";
}

std::optional<std::string> start(const std::string& owner, const std::string& passwordKey,
                                 std::chrono::seconds duration)
{
    const std::string path = socketPath();
    if (path.empty())
        return std::string("unlock needs XDG_RUNTIME_DIR (the per-user runtime directory)");
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return "the socket path " + path + " is too long";
    stop();
    Descriptor listening;
    if (auto error = listenOn(path, listening))
        return error;

    int secret[2];
    if (pipe2(secret, O_CLOEXEC) != 0)
        return std::string("cannot start the agent: ") + std::strerror(errno);
    Descriptor readEnd(secret[0]);
    Descriptor writeEnd(secret[1]);
    if (auto error = spawnAgent(listening.get(), readEnd.get(), duration))
        return error;
    const std::string line = owner + "\t" + base64Encode(passwordKey) + "\n";
    std::string copy = line;
    const bool sent = writeText(writeEnd.get(), copy);
    wipe(copy);
    close(writeEnd.release());
    if (!sent)
        return std::string("the agent did not start");
    // Answers once it has read the key.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (fetch(owner))
            return std::nullopt;
        usleep(50000);
    }
    return std::string("the agent did not answer");
}

int serve(long long seconds)
{
    // Nothing of this process goes to a core file or a debugger of the same user, and the
    // key stays out of swap.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::string owner;
    std::string key;
    key.reserve(256);
    mlock(key.data(), key.capacity());
    if (!readOwnerAndKey(owner, key))
        return 1;
    close(STDIN_FILENO);

    // The stop signals arrive blocked (main blocks them); they are looked for between polls.
    const std::string path = socketPath();
    struct stat own { };
    lstat(path.c_str(), &own);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool running = true;
    while (running) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || stopSignalPending())
            break;
        pollfd p{kListeningFd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 500))) <= 0)
            continue;
        Descriptor client(accept4(kListeningFd, nullptr, nullptr, SOCK_CLOEXEC));
        if (client.get() >= 0 && peerIsThisUser(client.get()))
            running = answer(client.get(), owner, key);
    }
    wipe(key);
    // The socket is removed only while it is still this agent's (a newer one may have
    // replaced it).
    struct stat there { };
    if (!path.empty() && lstat(path.c_str(), &there) == 0 && there.st_ino == own.st_ino)
        unlink(path.c_str());
    return 0;
}

} // namespace KeyAgent
