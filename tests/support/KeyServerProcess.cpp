/*
 * Runs a real key server for tests in two steps: init() runs the program's "init" command, points
 * its storage at this run's database and reads the three listen ports from the generated
 * configuration, then start() launches the server and polls until it accepts connections. stop(),
 * suspend() and resume() act through signals on the stored pid, and pid stays -1 whenever no child
 * is left to signal. Every path is built from dir, so restarts reuse the same configuration, ports
 * and database.
 */
#include "tests/support/KeyServerProcess.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/TestStorage.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

bool acceptsConnections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The port of "listen = 127.0.0.1:PORT" in section [section] of the INI text.
int listenPort(const std::string& ini, const std::string& section)
{
    std::istringstream lines(ini);
    std::string line;
    bool inSection = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == '[') {
            inSection = line == "[" + section + "]";
            continue;
        }
        if (inSection && line.rfind("listen", 0) == 0) {
            const auto colon = line.rfind(':');
            if (colon != std::string::npos)
                return std::atoi(line.c_str() + colon + 1);
        }
    }
    throw std::runtime_error("no listen port for [" + section + "]");
}

} // namespace

KeyServerProcess::KeyServerProcess()
#ifdef VELMORA_KEYSERVER_PATH
    : KeyServerProcess(VELMORA_KEYSERVER_PATH)
#else
    : KeyServerProcess(std::string(VELMORA_BINARY_DIR) + "/bin/velmora-keyserver")
#endif
{
}

// dir copies scratch.path(), so scratch must stay declared before dir; if init() or start()
// throws, the already built scratch is still destroyed and removes the directory.
KeyServerProcess::KeyServerProcess(std::string programPath)
    : program(std::move(programPath))
    , scratch("velmora-keyserver")
    , dir(scratch.path())
{
    init();
    start();
}

KeyServerProcess::~KeyServerProcess()
{
    stop();
}

void KeyServerProcess::init()
{
    const pid_t child = spawnChild({program, "init", dir + "/server"}, dir + "/init.log");
    int status = 0;
    ::waitpid(child, &status, 0);
    // A crash or a non-zero exit both count as failure, and the message carries init.log.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("velmora-keyserver init failed: " + readFile(dir + "/init.log"));
    // Storage is redirected before the server first reads the configuration in start(); the ports
    // are read once here and reused by every restart.
    TestStorage::useIn(configFile());
    const std::string ini = readFile(configFile());
    apiPort = listenPort(ini, "api");
    portalPort = listenPort(ini, "portal");
    downloadPort = listenPort(ini, "download");
}

void KeyServerProcess::start()
{
    // A second start() while running is a no-op.
    if (pid > 0)
        return;
    pid = spawnChild({program, "--config", configFile()}, dir + "/server.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // The child is reaped here, so pid is reset before throwing; this keeps stop() and the
        // destructor from signalling a pid that may already belong to another process.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            throw std::runtime_error("velmora-keyserver exited: " + log());
        }
        // Readiness needs both the API and portal ports; with 20 ms sleeps the 30 s deadline
        // allows about 1500 polls.
        if (acceptsConnections(apiPort) && acceptsConnections(portalPort))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Kills the half-started child before throwing, since the caller's destructor may never run.
    stop();
    throw std::runtime_error("velmora-keyserver did not come up: " + log());
}

void KeyServerProcess::stop()
{
    // This guard makes stop() safe to call twice, for example by hand and then from the
    // destructor.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT); // a suspended server acts on SIGTERM only once it runs again
    // The server lets requests in flight finish for up to its shutdown timeout (10 s).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int status = 0;
    // Zero means the child is still running; the loop ends once it has been reaped or waitpid
    // fails.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
}

void KeyServerProcess::suspend()
{
    if (pid > 0)
        ::kill(pid, SIGSTOP);
}

void KeyServerProcess::resume()
{
    if (pid > 0)
        ::kill(pid, SIGCONT);
}

std::string KeyServerProcess::apiUrl() const
{
    return "https://127.0.0.1:" + std::to_string(apiPort) + "/";
}

std::string KeyServerProcess::portalUrl() const
{
    return "https://127.0.0.1:" + std::to_string(portalPort) + "/";
}

std::string KeyServerProcess::downloadUrl() const
{
    return "https://127.0.0.1:" + std::to_string(downloadPort) + "/";
}

std::string KeyServerProcess::caFile() const
{
    return dir + "/server/ca.pem";
}

std::string KeyServerProcess::configFile() const
{
    return dir + "/server/keyserver.ini";
}

std::string KeyServerProcess::log() const
{
    // server.log is opened in append mode by each start(), so after restarts it holds the output
    // of every run.
    return readFile(dir + "/server.log");
}
