#pragma once

#include "tests/support/TemporaryDirectory.h"

#include <string>
#include <sys/types.h>

// A real velmora-keyserver for tests: `init` in a fresh temporary directory (free ports, a
// local certificate authority, accounts verified at once; on the PostgreSQL run a fresh schema of
// the test cluster, TestStorage.h), then the server as a child process on 127.0.0.1. Clients
// trust caFile(). stop() and start() restart it on the same ports and database; the destructor
// stops it and removes the directory.
//
// The program is found through the compile definition VELMORA_KEYSERVER_PATH (the test target
// depends on velmora-keyserver) unless a path is given.
class KeyServerProcess {
public:
    KeyServerProcess();
    explicit KeyServerProcess(std::string programPath);
    ~KeyServerProcess();

    KeyServerProcess(const KeyServerProcess&) = delete;
    KeyServerProcess& operator=(const KeyServerProcess&) = delete;

    // Starts the server and waits until its API port accepts connections. Throws
    // std::runtime_error when it does not come up.
    void start();
    // SIGTERM, then waits for the process (SIGKILL after 15 seconds).
    void stop();
    bool isRunning() const { return pid > 0; }
    // The server's process id (for /proc), -1 when it is not running.
    pid_t processId() const { return pid; }
    // SIGSTOP and SIGCONT: while suspended the server's ports still accept connections (the
    // kernel queues them) but nothing answers, as with a server that hangs.
    void suspend();
    void resume();

    // "https://127.0.0.1:PORT/" of each service.
    std::string apiUrl() const;
    std::string portalUrl() const;
    std::string downloadUrl() const;
    std::string caFile() const;
    const std::string& directory() const { return dir; }
    std::string configFile() const;
    // The server's output (one line per request).
    std::string log() const;

private:
    void init();

    std::string program;
    TemporaryDirectory scratch;
    std::string dir;
    int apiPort = 0;
    int portalPort = 0;
    int downloadPort = 0;
    pid_t pid = -1;
};
