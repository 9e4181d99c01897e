// Clients that attack the transport: idle and stalled connections, oversized requests,
// transfer codings, TLS suites, and a stop in the middle of a request.
#include "KeyServerAbuseFixture.h"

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

namespace {

// Sanitizer builds keep freed memory in quarantine and shadow what they touch: no figure.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

// A request past one of the limits, and the status it must get.
struct OversizedRequest {
    const char* name;
    std::string request;
    int status;
};

std::vector<OversizedRequest> oversizedRequests()
{
    const std::string chunk(256 * 1024, 'x');
    const std::string chunked = "POST /files HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string chunks;
    for (int i = 0; i < 6; ++i)
        chunks += "40000\r\n" + chunk + "\r\n";
    return {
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
}

} // namespace

// Requests past the header or body limit are refused while they are read: the server's
// memory does not grow by what the client announces or sends.
TEST_F(KeyServerAbuseTest, OversizedRequestsAreRefusedBeforeTheyAreRead)
{
    ASSERT_TRUE(versionsAnswer());
    const pid_t pid = server.processId();
    const std::vector<OversizedRequest> cases = oversizedRequests();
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
    if (kMeasuresMemory) {
        EXPECT_LT(after - before, 8 * 1024) << "resident " << before << " KiB before, " << after << " KiB after";
    }
    EXPECT_TRUE(versionsAnswer());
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
