/*
 * Helpers for tests that run the key server as a separate process on loopback: raw HTTP request
 * text, /proc probes for its descriptor count and resident memory, an OpenSSL s_client probe for
 * the negotiated TLS suite, a free-port finder, and a wrapper that runs the load balancer with the
 * packaged configuration. The KeyServerAbuseTest fixture owns the KeyServerProcess and offers a
 * restart with extra limits, HTTPS gets that report failure as status 0, and sign-up and log-in
 * helpers. Tests read server.processId() and compare /proc figures taken before and after their
 * load.
 */
#pragma once

// The key server process under clients that attack its transport and its password checks:
// real sockets on loopback, the server's descriptors and memory read from /proc.

#include "KeyServerTestSupport.h"
#include "RawTlsConnection.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/KeyServerProcess.h"
#include "tests/support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

using KeyServerTest::HttpsClient;
using KeyServerTest::Reply;
using namespace std::chrono_literals;
namespace json = web::json;

inline int portOf(const std::string& url)
{
    return std::atoi(url.c_str() + url.rfind(':') + 1);
}

inline int openDescriptors(pid_t pid)
{
    // Counts entries of /proc/<pid>/fd, skipping "." and ".."; gives 0 when the directory cannot
    // be opened, e.g. after the process has exited.
    int count = 0;
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* e = ::readdir(d))
            count += e->d_name[0] != '.';
        ::closedir(d);
    }
    return count;
}

inline long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

inline std::string loginBody(const std::string& email, const std::string& password)
{
    json::value a = json::value::object();
    a["username"] = json::value::string(email);
    a["password"] = json::value::string(password);
    return a.serialize();
}

inline std::string post(const std::string& path, const std::string& body, const std::string& type = "application/json")
{
    // Content-Length is the body's byte count, so the request is complete once the whole string is
    // sent; a caller that sends it cut short leaves the server waiting for the rest.
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The TLS 1.2 suite `openssl s_client` agrees on with the server on `port` when it offers
// `ciphers` (in that order); "" when no handshake comes about.
inline std::string negotiatedSuite(int port, const std::string& ciphers)
{
    // Standard input from /dev/null makes s_client end right after the handshake, and stderr is
    // merged so the summary line is caught on either stream; the ciphers string is pasted inside
    // single quotes.
    const std::string command = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -tls1_2 -cipher '" +
        ciphers + "' </dev/null 2>&1";
    std::string output;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0)
            output.append(chunk, n);
        ::pclose(p);
    }
    // The suite name runs from just after "Cipher is " (10 characters) to the end of that line;
    // OpenSSL prints "(NONE)" when no suite was agreed, which maps to "".
    const auto at = output.find("Cipher is ");
    if (at == std::string::npos)
        return {};
    const std::string suite = output.substr(at + 10, output.find('\n', at) - at - 10);
    return suite == "(NONE)" ? std::string() : suite;
}

// A port nothing listens on now.
inline int freePort()
{
    // Binding to port 0 lets the kernel pick an unused loopback port, read back through
    // getsockname; the result is 0 when bind or getsockname fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// HAProxy with the sample configuration of packaging/server/haproxy.cfg in front of one
// server (its two instances both that server), on ports of its own; stopped by the destructor.
class SampleHaproxy {
public:
    explicit SampleHaproxy(const KeyServerProcess& server)
        : apiPort(freePort())
        , portalPort(freePort())
    {
        const auto listen = [&](const std::string& url) { return "127.0.0.1:" + std::to_string(portOf(url)); };
        ScopedEnvironment environment;
        environment.set("VELMORA_API_BIND", "127.0.0.1:" + std::to_string(apiPort));
        environment.set("VELMORA_PORTAL_BIND", "127.0.0.1:" + std::to_string(portalPort));
        environment.set("VELMORA_DOWNLOAD_BIND", "127.0.0.1:" + std::to_string(freePort()));
        // Both backend instances, A and B, point at the same server's API, portal and download
        // sites.
        for (const char* instance : {"A", "B"}) {
            environment.set(std::string("VELMORA_") + instance + "_API", listen(server.apiUrl()));
            environment.set(std::string("VELMORA_") + instance + "_PORTAL", listen(server.portalUrl()));
            environment.set(std::string("VELMORA_") + instance + "_DOWNLOAD", listen(server.downloadUrl()));
        }
        environment.set("VELMORA_CA_FILE", server.caFile());
        const std::string config = std::string(VELMORA_SOURCE_DIR) + "/packaging/server/haproxy.cfg";
        // -db keeps the balancer in the foreground, so pid stays the process to signal and reap;
        // its output goes to a log file in the server directory.
        pid = spawnChild({"haproxy", "-db", "-f", config}, server.directory() + "/haproxy.log");
    }
    ~SampleHaproxy()
    {
        // Only a successfully spawned child is signalled; waitpid reaps it so no zombie outlives
        // the test.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Copies are deleted because each would kill and wait on the same pid.
    SampleHaproxy(const SampleHaproxy&) = delete;
    SampleHaproxy& operator=(const SampleHaproxy&) = delete;

    // waitpid with WNOHANG returns 0 while the child still runs and its pid once it has exited,
    // which also reaps it.
    bool running() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
    const int apiPort;
    const int portalPort;

private:
    pid_t pid = -1;
};

class KeyServerAbuseTest : public ::testing::Test {
protected:
    // A write to a connection the server already closed would otherwise raise SIGPIPE and end the
    // test binary; with it ignored, the write fails with an error instead.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    // Restarts the server with these [limits] settings in its configuration.
    void configure(const std::string& limits)
    {
        // The server is stopped before the file changes and restarted so that it reads the
        // appended section; each call appends another [limits] header rather than editing an
        // existing one.
        server.stop();
        std::ofstream(server.configFile(), std::ios::app) << "\n[limits]\n" << limits;
        server.start();
    }
    int apiPort() const { return portOf(server.apiUrl()); }
    int portalPort() const { return portOf(server.portalUrl()); }
    // The reply, or status 0 when the request failed on the way.
    Reply get(const std::string& url) const
    {
        // A transport failure becomes a Reply whose body holds the exception text, so callers can
        // print why the status is 0.
        try {
            return HttpsClient(server.caFile()).send("GET", url);
        } catch (const std::exception& e) {
            Reply failed;
            failed.body = e.what();
            return failed;
        }
    }
    // A quick liveness probe on the API site, used before and after a test's load.
    bool versionsAnswer() const { return get(server.apiUrl() + "app/versions").status == 200; }

    std::string signUp(const std::string& email, const std::string& password)
    {
        json::value s = json::value::object();
        s["first_name"] = json::value::string("Abuse");
        s["last_name"] = json::value::string("Tester");
        s["email"] = json::value::string(email);
        s["password"] = json::value::string(password);
        const auto r = HttpsClient(server.caFile()).send("POST", server.portalUrl() + "client/signup", s.serialize());
        // The email is returned even when sign-up fails, so callers carry on after the recorded
        // failure.
        EXPECT_EQ(r.status, 201) << r.body;
        return email;
    }
    // One log-in over its own connection from `source`; the whole response.
    // (empty when the connection failed).
    std::string login(const std::string& email, const std::string& password, const std::string& source = "127.0.0.3")
    {
        // A new connection per call keeps connection state from carrying between attempts; a
        // runtime_error turns into its message, which the caller gets in place of a response,
        // while other exceptions propagate.
        try {
            RawTlsConnection c(apiPort(), server.caFile(), true, source);
            c.send(post("/users/authenticate", loginBody(email, password)));
            return c.readResponse();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }

    // gtest builds a new fixture for each test, so each test gets its own KeyServerProcess.
    KeyServerProcess server;
};
