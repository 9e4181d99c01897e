// Password guessing against the real server: the budget per account, address, device and
// client behind a balancer, and the cap on checks running at once.
#include "KeyServerAbuseFixture.h"

namespace {

// A 429 answer in the API's form: Retry-After between 1 and 60 seconds and a JSON error text.
void expectRetryLaterAnswer(const std::string& response)
{
    const int retryAfter = std::atoi(RawTlsConnection::headerOf(response, "Retry-After").c_str());
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 60);
    const auto error = json::value::parse(RawTlsConnection::bodyOf(response));
    EXPECT_EQ(error.at("status").as_string(), "error");
    EXPECT_FALSE(error.at("error").at("text").as_string().empty());
}

} // namespace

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
    expectRetryLaterAnswer(sample);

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
