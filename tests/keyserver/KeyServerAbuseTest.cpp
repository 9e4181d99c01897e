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

namespace {
int portOf(const std::string& url)
{
    return std::atoi(url.c_str() + url.rfind(':') + 1);
}

int openDescriptors(pid_t pid)
{
    int count = 0;
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* e = ::readdir(d))
            count += e->d_name[0] != '.';
        ::closedir(d);
    }
    return count;
}

long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

std::string loginBody(const std::string& email, const std::string& password)
{
    json::value a = json::value::object();
    a["username"] = json::value::string(email);
    a["password"] = json::value::string(password);
    return a.serialize();
}

std::string post(const std::string& path, const std::string& body, const std::string& type = "application/json")
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The TLS 1.2 suite `openssl s_client` agrees on with the server on `port` when it offers
// `ciphers` (in that order); "" when no handshake comes about.
std::string negotiatedSuite(int port, const std::string& ciphers)
{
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
    const auto at = output.find("Cipher is ");
    if (at == std::string::npos)
        return {};
    const std::string suite = output.substr(at + 10, output.find('\n', at) - at - 10);
    return suite == "(NONE)" ? std::string() : suite;
}

// A port nothing listens on now.
int freePort()
{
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
        for (const char* instance : {"A", "B"}) {
            environment.set(std::string("VELMORA_") + instance + "_API", listen(server.apiUrl()));
            environment.set(std::string("VELMORA_") + instance + "_PORTAL", listen(server.portalUrl()));
            environment.set(std::string("VELMORA_") + instance + "_DOWNLOAD", listen(server.downloadUrl()));
        }
        environment.set("VELMORA_CA_FILE", server.caFile());
        const std::string config = std::string(VELMORA_SOURCE_DIR) + "/packaging/server/haproxy.cfg";
        pid = spawnChild({"haproxy", "-db", "-f", config}, server.directory() + "/haproxy.log");
    }
    ~SampleHaproxy()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    SampleHaproxy(const SampleHaproxy&) = delete;
    SampleHaproxy& operator=(const SampleHaproxy&) = delete;

    bool running() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
    const int apiPort;
    const int portalPort;

private:
    pid_t pid = -1;
};
} // namespace

class KeyServerAbuseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    // Restarts the server with these [limits] settings in its configuration.
    void configure(const std::string& limits)
    {
        server.stop();
        std::ofstream(server.configFile(), std::ios::app) << "\n[limits]\n" << limits;
        server.start();
    }
    int apiPort() const { return portOf(server.apiUrl()); }
    int portalPort() const { return portOf(server.portalUrl()); }
    // The reply, or status 0 when the request failed on the way.
    Reply get(const std::string& url) const
    {
        try {
            return HttpsClient(server.caFile()).send("GET", url);
        } catch (const std::exception& e) {
            Reply failed;
            failed.body = e.what();
            return failed;
        }
    }
    bool versionsAnswer() const { return get(server.apiUrl() + "app/versions").status == 200; }

    std::string signUp(const std::string& email, const std::string& password)
    {
        json::value s = json::value::object();
        s["first_name"] = json::value::string("Abuse");
        s["last_name"] = json::value::string("Tester");
        s["email"] = json::value::string(email);
        s["password"] = json::value::string(password);
        const auto r = HttpsClient(server.caFile()).send("POST", server.portalUrl() + "client/signup", s.serialize());
        EXPECT_EQ(r.status, 201) << r.body;
        return email;
    }
    // One log-in over its own connection from `source`; the whole response.
    // (empty when the connection failed).
    std::string login(const std::string& email, const std::string& password, const std::string& source = "127.0.0.3")
    {
        try {
            RawTlsConnection c(apiPort(), server.caFile(), true, source);
            c.send(post("/users/authenticate", loginBody(email, password)));
            return c.readResponse();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }

    KeyServerProcess server;
};

// Thousands of connections that never send a byte (the pattern that used to leave sockets
// in CLOSE-WAIT until the descriptor limit) leave the server's descriptors where they were.
TEST_F(KeyServerAbuseTest, ConnectionsClosedWithoutAByteLeaveNoDescriptorBehind)
{
    ASSERT_TRUE(versionsAnswer());
    const pid_t pid = server.processId();
    const int baseline = openDescriptors(pid);
    for (int round = 0; round < 30; ++round) {
        std::vector<std::unique_ptr<RawTlsConnection>> batch;
        for (int i = 0; i < 100; ++i)
            batch.push_back(std::make_unique<RawTlsConnection>(i % 2 ? apiPort() : portalPort(), "", false));
    }
    int now = openDescriptors(pid);
    for (int wait = 0; wait < 100 && now > baseline + 4; ++wait) {
        std::this_thread::sleep_for(100ms);
        now = openDescriptors(pid);
    }
    EXPECT_LE(now, baseline + 4) << "baseline " << baseline;
    EXPECT_TRUE(versionsAnswer());
    EXPECT_EQ(get(server.portalUrl() + "product/").status, 200);
}

// Past the cap of open connections a site stops accepting: further clients wait in the
// backlog (the server's descriptors stay bounded) and are served once slots free up.
TEST_F(KeyServerAbuseTest, OpenConnectionsPerSiteAreCapped)
{
    configure("max_connections = 4\nhandshake_timeout = 1\n");
    const pid_t pid = server.processId();
    const int baseline = openDescriptors(pid);
    std::vector<std::unique_ptr<RawTlsConnection>> held;
    for (int i = 0; i < 16; ++i)
        held.push_back(std::make_unique<RawTlsConnection>(apiPort(), "", false));
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(openDescriptors(pid), baseline + 4 + 2);
    // The held connections time out four at a time; a real client then gets its turn.
    const Reply versions = get(server.apiUrl() + "app/versions");
    EXPECT_EQ(versions.status, 200) << versions.body << "\n" << server.log();
    EXPECT_EQ(get(server.portalUrl() + "product/").status, 200);
}

// Clients that stall are cut off by the timeouts: no TLS handshake, a header that never
// ends, a body dripped below the minimum rate, an idle keep-alive connection.
TEST_F(KeyServerAbuseTest, StalledClientsAreCutOffByTheirTimeouts)
{
    configure("handshake_timeout = 1\nheader_timeout = 1\nbody_timeout = 1\nminimum_rate = 1000\nidle_timeout = 1\n");
    struct Case {
        const char* name;
        bool tls;
        std::string start; // sent at once
        std::string drip; // then one byte every 50 ms
    };
    const std::vector<Case> cases = {
        {"no handshake", false, "", ""},
        {"handshake, then nothing", true, "", ""},
        {"header never ends", true, "GET /app/versions HTTP/1.1\r\nHost: 127.0.0.1\r\n", ""},
        {"header dripped", true, "GET /app/versions HTTP/1.1\r\n", std::string(4000, 'X')},
        {"body dripped", true, "POST /files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n",
         std::string(100000, '{')},
        {"idle after a request", true, "GET /app/versions HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", ""},
    };
    std::vector<std::future<bool>> cut;
    for (const auto& c : cases) {
        cut.push_back(std::async(std::launch::async, [&, c] {
            RawTlsConnection connection(apiPort(), server.caFile(), c.tls);
            connection.send(c.start);
            if (c.start.rfind("GET /app/versions HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0) == 0 &&
                RawTlsConnection::statusOf(connection.readResponse()) != 200)
                return false;
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            for (char byte : c.drip) {
                if (!connection.send(std::string(1, byte)) || connection.closedWithin(50ms))
                    return true;
                if (std::chrono::steady_clock::now() > deadline)
                    return false;
            }
            return connection.closedWithin(30s);
        }));
    }
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(cut[i].get()) << cases[i].name << " was not cut off";
    EXPECT_TRUE(versionsAnswer());
}

// Requests past the header or body limit are refused while they are read: the server's
// memory does not grow by what the client announces or sends.
TEST_F(KeyServerAbuseTest, OversizedRequestsAreRefusedBeforeTheyAreRead)
{
    ASSERT_TRUE(versionsAnswer());
    const pid_t pid = server.processId();
    const std::string chunk(256 * 1024, 'x');
    const std::string chunked = "POST /files HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string chunks;
    for (int i = 0; i < 6; ++i)
        chunks += "40000\r\n" + chunk + "\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"announced length", "POST /files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1500000000\r\n\r\n", 413},
        {"sent body", post("/files", std::string(1024 * 1024 + 1, 'x')), 413},
        {"announced chunk", chunked + "40000000\r\n", 413},
        {"received chunks", chunked + chunks, 413},
        {"header line",
         "GET /app/versions HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(300 * 1024, 'a') + "\r\n\r\n",
         431},
        {"many header fields",
         "GET /app/versions HTTP/1.1\r\n" +
             [] {
                 std::string fields;
                 for (int i = 0; i < 2000; ++i)
                     fields += "X-" + std::to_string(i) + ": " + std::string(20, 'b') + "\r\n";
                 return fields;
             }() +
             "\r\n",
         431},
    };
    // Warm up the allocations of every server thread before the baseline.
    for (int i = 0; i < 8; ++i)
        for (const auto& c : cases) {
            RawTlsConnection connection(apiPort(), server.caFile());
            connection.send(c.request);
            connection.readResponse();
        }
    const long before = residentKiB(pid);
    for (int round = 0; round < 5; ++round) {
        for (const auto& c : cases) {
            RawTlsConnection connection(apiPort(), server.caFile());
            connection.send(c.request);
            const std::string response = connection.readResponse();
            EXPECT_EQ(RawTlsConnection::statusOf(response), c.status) << c.name << ": " << response.substr(0, 200);
            EXPECT_EQ(RawTlsConnection::headerOf(response, "Connection"), "close") << c.name;
            EXPECT_TRUE(connection.closedWithin(5s)) << c.name;
        }
    }
    const long after = residentKiB(pid);
    // Sanitizer builds keep freed memory in quarantine and shadow what they touch: no figure.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool measuresMemory = false;
#else
    constexpr bool measuresMemory = true;
#endif
    if (measuresMemory) {
        EXPECT_LT(after - before, 8 * 1024) << "resident " << before << " KiB before, " << after << " KiB after";
    }
    EXPECT_TRUE(versionsAnswer());
}

// Log-in guesses against one account use up its bucket: 429 with Retry-After and the usual
// JSON error, no password check; app/versions keeps answering throughout; the owner gets in
// once the bucket refills, and a right password does not use the bucket up.
TEST_F(KeyServerAbuseTest, PasswordGuessesOnOneAccountGet429WhileOtherRoutesAnswer)
{
    configure("password_account_burst = 5\npassword_account_per_minute = 30\npassword_address_burst = 1000\n");
    const std::string owner = signUp("owner@example.org", "right");
    std::atomic<int> refused{0}, checked{0}, other{0};
    std::atomic<bool> flooding{true};
    std::string sample;
    std::mutex sampleMutex;
    std::vector<std::thread> guessers;
    for (int t = 0; t < 4; ++t)
        guessers.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                const std::string r = login(owner, "guess" + std::to_string(i));
                const int status = RawTlsConnection::statusOf(r);
                if (status == 429) {
                    ++refused;
                    std::lock_guard<std::mutex> lock(sampleMutex);
                    sample = r;
                } else if (status == 401) {
                    ++checked;
                } else {
                    ++other;
                }
            }
        });
    int versions = 0, versionsOk = 0;
    std::thread reader([&] {
        while (flooding || versions < 10) {
            ++versions;
            versionsOk += versionsAnswer();
        }
    });
    for (auto& g : guessers)
        g.join();
    flooding = false;
    reader.join();

    EXPECT_EQ(versionsOk, versions);
    EXPECT_EQ(other, 0);
    EXPECT_GE(refused, 20);
    EXPECT_LE(checked, 20);
    ASSERT_FALSE(sample.empty());
    const int retryAfter = std::atoi(RawTlsConnection::headerOf(sample, "Retry-After").c_str());
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 60);
    const auto error = json::value::parse(RawTlsConnection::bodyOf(sample));
    EXPECT_EQ(error.at("status").as_string(), "error");
    EXPECT_FALSE(error.at("error").at("text").as_string().empty());

    // The owner waits as told and signs in; right passwords keep the bucket full.
    std::string answer;
    for (int attempt = 0; attempt < 10; ++attempt) {
        answer = login(owner, "right");
        if (RawTlsConnection::statusOf(answer) != 429)
            break;
        std::this_thread::sleep_for(
            std::chrono::seconds(std::max(1, std::atoi(RawTlsConnection::headerOf(answer, "Retry-After").c_str()))));
    }
    EXPECT_EQ(RawTlsConnection::statusOf(answer), 200) << answer;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(RawTlsConnection::statusOf(login(owner, "right")), 200);
}

// One client address runs out of password checks on every route that checks a password (in
// the format each route answers in); another address still has its own budget.
TEST_F(KeyServerAbuseTest, OneAddressRunsOutOfPasswordChecksOnEveryPasswordRoute)
{
    configure("password_address_burst = 4\npassword_address_per_minute = 1\n");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(RawTlsConnection::statusOf(login("nobody" + std::to_string(i) + "@example.org", "x")), 401);

    struct Case {
        const char* name;
        int port;
        std::string request;
        const char* contentType;
    };
    const std::vector<Case> cases = {
        {"log-in", apiPort(), post("/users/authenticate", loginBody("a@example.org", "x")), "application/json"},
        {"sign-up (program)", portalPort(),
         post("/client/signup", "{\"email\": \"b@example.org\", \"password\": \"x\"}"), "application/json"},
        {"sign-up form", portalPort(),
         post("/client/signup", "first_name=A&last_name=B&email=c%40example.org&password_value=x",
              "application/x-www-form-urlencoded"),
         "text/html"},
        {"portal sign-in", portalPort(),
         post("/client/signin", "guid=AAAA&email=d%40example.org&password_value=x",
              "application/x-www-form-urlencoded"),
         "text/html"},
    };
    for (const auto& c : cases) {
        RawTlsConnection connection(c.port, server.caFile());
        connection.send(c.request);
        const std::string r = connection.readResponse();
        EXPECT_EQ(RawTlsConnection::statusOf(r), 429) << c.name << ": " << r;
        EXPECT_FALSE(RawTlsConnection::headerOf(r, "Retry-After").empty()) << c.name;
        EXPECT_EQ(RawTlsConnection::headerOf(r, "Content-Type").rfind(c.contentType, 0), 0u) << c.name;
    }
    EXPECT_TRUE(versionsAnswer());
    EXPECT_EQ(get(server.portalUrl() + "client/signup").status, 200);
    EXPECT_EQ(RawTlsConnection::statusOf(login("nobody@example.org", "x", "127.0.0.2")), 401);
}

// A key change proves the current password: its check takes from the account's budget
// whichever way the body spells "current_password" (JSON escapes included), so guesses through
// it end in 429 like log-ins do.
TEST_F(KeyServerAbuseTest, KeyChangeGuessesUseTheBudgetHoweverTheBodySpellsTheirPassword)
{
    configure("password_account_burst = 3\npassword_account_per_minute = 1\npassword_address_burst = 1000\n");
    signUp("owner@example.org", "right");
    const HttpsClient client(server.caFile());
    const auto session =
        client.send("POST", server.apiUrl() + "users/authenticate", loginBody("owner@example.org", "right"));
    ASSERT_EQ(session.status, 200) << session.body;
    const std::string url = server.apiUrl() + "users/" + std::to_string(session.json().at("user_id").as_integer());
    const std::map<std::string, std::string> key = {
        {"Authorization", "ApiKey owner@example.org:" + session.json().at("api_key").as_string()}};
    for (const std::string name : {"current\\u005fpassword", "\\u0063urrent_password", "current_password"}) {
        std::vector<int> statuses;
        for (int i = 0; i < 5; ++i)
            statuses.push_back(
                client.send("PATCH", url, "{\"password\": \"new\", \"" + name + "\": \"guess\"}", key).status);
        EXPECT_EQ(statuses.back(), 429) << name;
        for (int status : statuses)
            EXPECT_TRUE(status == 403 || status == 429) << name << ": " << status;
    }
}

// Transfer codings other than a lone "chunked" are refused (501, or 400 where "chunked" is
// stacked with others) and the connection closed: what follows the header is never served as
// a request of its own. A lone "chunked" in any letter case is read as before.
TEST_F(KeyServerAbuseTest, TransferCodingsOtherThanALoneChunkedEndTheConnection)
{
    const std::string smuggled = "GET /app/versions HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto request = [&](const std::string& codings) {
        return "POST /users/authenticate HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + codings +
            "\r\n" + smuggled;
    };
    const std::vector<std::pair<std::string, int>> cases = {
        {"Transfer-Encoding: xchunked\r\n", 501},
        {"Transfer-Encoding: identity\r\n", 501},
        {"Transfer-Encoding: gzip\r\n", 501},
        {"Transfer-Encoding: chunked, identity\r\n", 400},
        {"Transfer-Encoding: gzip, chunked\r\n", 400},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", 400},
        {"Transfer-Encoding: identity\r\nContent-Length: 0\r\n", 501},
    };
    for (const auto& [codings, status] : cases) {
        RawTlsConnection c(apiPort(), server.caFile());
        c.send(request(codings));
        const std::string answer = c.readResponse();
        EXPECT_EQ(RawTlsConnection::statusOf(answer), status) << codings << answer;
        EXPECT_EQ(HttpRequest::lowerCase(RawTlsConnection::headerOf(answer, "Connection")), "close") << codings;
        const std::string more = c.readResponse(std::chrono::seconds(5));
        EXPECT_EQ(RawTlsConnection::statusOf(more), 0) << codings << more;
    }
    // A lone "chunked": the body is read, then the next request on the same connection.
    RawTlsConnection c(apiPort(), server.caFile());
    const std::string body = loginBody("nobody@example.org", "x");
    std::ostringstream size;
    size << std::hex << body.size();
    c.send("POST /users/authenticate HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: Chunked\r\n\r\n" + size.str() +
           "\r\n" + body + "\r\n0\r\n\r\n" + smuggled);
    EXPECT_EQ(RawTlsConnection::statusOf(c.readResponse()), 401);
    EXPECT_EQ(RawTlsConnection::statusOf(c.readResponse()), 200);
}

// TLS 1.2 takes ECDHE with AES-GCM or ChaCha20-Poly1305 only, with the ECDSA certificate init
// makes and with an RSA one: no CBC suite (SHA-1 or SHA-2), no static RSA key exchange, no
// DHE; among the client's offers the server's order wins.
TEST_F(KeyServerAbuseTest, Tls12TakesOnlyForwardSecretAeadSuitesInTheServersOrder)
{
    struct Family {
        const char* name;
        std::string offered; // %s: ECDSA or RSA
        bool accepted;
    };
    const std::vector<Family> families = {
        {"ECDHE AES-128-GCM", "ECDHE-%s-AES128-GCM-SHA256", true},
        {"ECDHE AES-256-GCM", "ECDHE-%s-AES256-GCM-SHA384", true},
        {"ECDHE ChaCha20-Poly1305", "ECDHE-%s-CHACHA20-POLY1305", true},
        {"ECDHE CBC SHA-1", "ECDHE-%s-AES128-SHA:ECDHE-%s-AES256-SHA", false},
        {"ECDHE CBC SHA-2", "ECDHE-%s-AES128-SHA256:ECDHE-%s-AES256-SHA384", false},
        {"static RSA", "AES128-GCM-SHA256:AES256-GCM-SHA384:AES128-SHA:AES256-SHA:AES128-SHA256:AES256-SHA256", false},
        {"DHE", "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305:DHE-RSA-AES128-SHA",
         false},
    };
    const auto withKey = [](std::string text, const std::string& key) {
        for (auto at = text.find("%s"); at != std::string::npos; at = text.find("%s"))
            text.replace(at, 2, key);
        return text;
    };
    const auto check = [&](const std::string& key) {
        for (const auto& f : families) {
            const std::string offered = withKey(f.offered, key);
            const std::string suite = negotiatedSuite(apiPort(), offered);
            if (f.accepted)
                EXPECT_EQ(suite, offered) << key << " certificate, " << f.name;
            else
                EXPECT_EQ(suite, "") << key << " certificate, " << f.name;
        }
        EXPECT_EQ(negotiatedSuite(apiPort(),
                                  withKey("ECDHE-%s-CHACHA20-POLY1305:ECDHE-%s-AES256-GCM-SHA384:"
                                          "ECDHE-%s-AES128-GCM-SHA256",
                                          key)),
                  withKey("ECDHE-%s-AES128-GCM-SHA256", key))
            << key << " certificate: the server's order";
    };
    check("ECDSA");

    server.stop();
    const std::string dir = server.directory() + "/server/";
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + dir +
        "server.key -out " + dir + "server.pem >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    server.start();
    check("RSA");
}

// Behind the sample HAProxy (send-proxy-v2, its health checks too) each client keeps its own
// password budget: one client's wrong guesses do not lock another client's right sign-in
// out, and the health checks pass. The balancer's own address is trusted for the header
// only: a connection from it without one is closed, and nobody else's header is taken.
TEST_F(KeyServerAbuseTest, BehindTheSampleHaproxyEachClientKeepsItsOwnPasswordBudget)
{
    configure("password_address_burst = 4\npassword_address_per_minute = 1\npassword_account_burst = 1000\n"
              "\n[proxy]\ntrusted = 127.0.0.1\n");
    SampleHaproxy haproxy(server);
    bool checked = false;
    for (int i = 0; i < 300 && !checked; ++i) {
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(haproxy.running()) << readFile(server.directory() + "/haproxy.log");
        checked = server.log().find("api GET /healthz 200") != std::string::npos &&
            server.log().find("portal GET /healthz 200") != std::string::npos;
    }
    ASSERT_TRUE(checked) << server.log();
    const auto through = [&](int port, const std::string& request, const std::string& source) {
        try {
            RawTlsConnection c(port, server.caFile(), true, source);
            c.send(request);
            return RawTlsConnection::statusOf(c.readResponse());
        } catch (const std::runtime_error&) {
            return 0;
        }
    };
    const std::string owner = "owner@example.org";
    json::value signUp = json::value::object();
    signUp["first_name"] = json::value::string("Owen");
    signUp["last_name"] = json::value::string("Owner");
    signUp["email"] = json::value::string(owner);
    signUp["password"] = json::value::string("right");
    ASSERT_EQ(through(haproxy.portalPort, post("/client/signup", signUp.serialize()), "127.0.0.4"), 201);

    std::vector<int> guesses;
    for (int i = 0; i < 6; ++i)
        guesses.push_back(
            through(haproxy.apiPort, post("/users/authenticate", loginBody(owner, "wrong")), "127.0.0.2"));
    EXPECT_EQ(guesses, (std::vector<int>{401, 401, 401, 401, 429, 429}));
    EXPECT_EQ(through(haproxy.apiPort, post("/users/authenticate", loginBody(owner, "right")), "127.0.0.3"), 200);

    // Straight from the trusted address without a header: closed before TLS.
    EXPECT_THROW(RawTlsConnection(apiPort(), server.caFile(), true, "127.0.0.1"), std::runtime_error);
    // A header from an address that is not trusted is no header: the TLS handshake fails.
    RawTlsConnection forged(apiPort(), server.caFile(), false, "127.0.0.5");
    const unsigned char header[] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A, 0x21, 0x11,
                                    0x00, 0x0C, 127,  0,    0,    3,    127,  0,    0,    1,    0x30, 0x39, 0x20, 0xFB};
    forged.send(std::string(reinterpret_cast<const char*>(header), sizeof header));
    EXPECT_TRUE(forged.closedWithin(10s));
    EXPECT_EQ(through(apiPort(), post("/users/authenticate", loginBody(owner, "right")), "127.0.0.5"), 200);
}

// A device that signed in before keeps a budget of its own: while guesses from elsewhere keep
// the account's shared bucket empty, the owner's known device (its device token) still signs
// in; without the token, or with another account's or a made-up one, the owner waits too.
TEST_F(KeyServerAbuseTest, GuessesFromElsewhereDoNotLockOutTheOwnersKnownDevice)
{
    configure("password_account_burst = 3\npassword_account_per_minute = 1\npassword_address_burst = 1000\n");
    const std::string owner = signUp("owner@example.org", "right");
    signUp("other@example.org", "other");
    const auto deviceOf = [&](const std::string& email, const std::string& password) {
        const auto r = login(email, password, "127.0.0.3");
        EXPECT_EQ(RawTlsConnection::statusOf(r), 200) << r;
        return json::value::parse(RawTlsConnection::bodyOf(r)).at("device_token").as_string();
    };
    const std::string device = deviceOf(owner, "right");
    const std::string othersDevice = deviceOf("other@example.org", "other");
    ASSERT_FALSE(device.empty());
    const auto withDevice = [&](const std::string& password, const std::string& token) {
        json::value a = json::value::parse(loginBody(owner, password));
        if (!token.empty())
            a["device_token"] = json::value::string(token);
        RawTlsConnection c(apiPort(), server.caFile(), true, "127.0.0.3");
        c.send(post("/users/authenticate", a.serialize()));
        return c.readResponse();
    };

    // The attacker empties the shared bucket from its own address.
    std::vector<int> guesses;
    for (int i = 0; i < 5; ++i)
        guesses.push_back(RawTlsConnection::statusOf(login(owner, "guess", "127.0.0.2")));
    EXPECT_EQ(guesses, (std::vector<int>{401, 401, 401, 429, 429}));

    const std::vector<std::pair<std::string, std::string>> strangers = {
        {"no token", ""}, {"another account's token", othersDevice}, {"a made-up token", std::string(43, 'A')}};
    for (const auto& [name, token] : strangers)
        EXPECT_EQ(RawTlsConnection::statusOf(withDevice("right", token)), 429) << name;
    for (int i = 0; i < 3; ++i) {
        const std::string r = withDevice("right", device);
        EXPECT_EQ(RawTlsConnection::statusOf(r), 200) << r;
        EXPECT_EQ(json::value::parse(RawTlsConnection::bodyOf(r)).at("device_token").as_string(), device);
    }
}

// Look-alikes of an address (letter case, a full-width letter, a soft hyphen) are the address
// itself on both engines: they share its password budget, so with the account's bucket empty
// none of them gets a check, and none can be signed up beside it.
TEST_F(KeyServerAbuseTest, LookAlikeAddressesShareTheAccountsBudget)
{
    configure("password_account_burst = 3\npassword_account_per_minute = 1\npassword_address_burst = 1000\n");
    const std::string bob = signUp("bob@example.org", "right");
    const std::vector<std::string> lookAlikes = {"BOB@example.org", "\xef\xbd\x82ob@example.org",
                                                 "b\xc2\xadob@example.org", "bob@EXAMPLE.org"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(RawTlsConnection::statusOf(login(bob, "guess", "127.0.0.2")), 401);
    for (const auto& name : lookAlikes) {
        const std::string r = login(name, "right", "127.0.0.2");
        EXPECT_EQ(RawTlsConnection::statusOf(r), 429) << name << ": " << r;
    }
    for (const auto& name : lookAlikes) {
        json::value s = json::value::object();
        s["first_name"] = json::value::string("Eve");
        s["last_name"] = json::value::string("Look-alike");
        s["email"] = json::value::string(name);
        s["password"] = json::value::string("eve's");
        RawTlsConnection c(portalPort(), server.caFile(), true, "127.0.0.4");
        c.send(post("/client/signup", s.serialize()));
        const int status = RawTlsConnection::statusOf(c.readResponse());
        EXPECT_TRUE(status == 409 || status == 400 || status == 429) << name << ": " << status;
    }
}

// With one password check at a time and no waiting, a parallel flood is partly refused
// before any PBKDF2 runs, and the other routes answer all along.
TEST_F(KeyServerAbuseTest, ParallelPasswordChecksBeyondTheCapAreRefused)
{
    configure("password_concurrency = 1\npassword_wait_ms = 0\npassword_address_burst = 100000\n"
              "password_account_burst = 100000\n");
    std::atomic<int> refused{0}, checked{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < 6; ++t)
        flood.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const int status = RawTlsConnection::statusOf(login("flood" + std::to_string(t) + "@example.org", "x"));
                (status == 429 ? refused : checked) += 1;
            }
        });
    int versionsOk = 0;
    for (int i = 0; i < 10; ++i)
        versionsOk += versionsAnswer();
    for (auto& t : flood)
        t.join();
    EXPECT_EQ(versionsOk, 10);
    EXPECT_GT(refused, 0);
    EXPECT_GT(checked, 0);
}

// SIGTERM: the server stops accepting, answers the request it is reading, and closes its
// database (no write-ahead log is left behind).
TEST_F(KeyServerAbuseTest, SigtermFinishesTheRequestInFlightAndClosesTheDatabase)
{
    signUp("stop@example.org", "pw");
    const std::string body = loginBody("stop@example.org", "pw");
    RawTlsConnection inFlight(apiPort(), server.caFile());
    const std::string request = post("/users/authenticate", body);
    ASSERT_TRUE(inFlight.send(request.substr(0, request.size() - 10)));
    std::this_thread::sleep_for(200ms);
    ::kill(server.processId(), SIGTERM);
    // New connections are refused (or dropped before their handshake) soon after the signal.
    bool refused = false;
    for (int attempt = 0; attempt < 50 && !refused; ++attempt) {
        try {
            RawTlsConnection late(apiPort(), server.caFile());
            std::this_thread::sleep_for(100ms);
        } catch (const std::runtime_error&) {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    ASSERT_TRUE(inFlight.send(request.substr(request.size() - 10)));
    const std::string response = inFlight.readResponse();
    EXPECT_EQ(RawTlsConnection::statusOf(response), 200) << response;
    EXPECT_EQ(RawTlsConnection::headerOf(response, "Connection"), "close");
    server.stop();
    const std::string log = server.log();
    EXPECT_NE(log.find("stopping on signal"), std::string::npos) << log;
    EXPECT_NE(log.find("api POST /users/authenticate 200"), std::string::npos) << log;
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(server.directory() + "/server/keyserver.db-wal", ec));
}
