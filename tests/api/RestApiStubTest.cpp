// RestApi against a scripted HTTPS server: the exact requests it makes and how it judges
// replies the real key server never sends.
// GoogleTest first: cpprestsdk defines a macro U that its templates would otherwise meet.
#include <gtest/gtest.h>

#include "api/Notifications.h"
#include "api/RestApi.h"
#include "api/RequestBodies.h"
#include "pre/Digest.h"
#include "pre/PublicKey.h"
#include "pre/TextEncoding.h"
#include "pre/UserAccount.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/api/HttpsStub.h"

#include <atomic>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using web::json::value;
using Reply = HttpsStub::Reply;

namespace {

// Not ASCII: sent as UTF-8 in bodies and in the Authorization header.
const char* const login = "\xc3\xa4nn@example.org";
const char* const password = "correct horse";

value parse(const std::string& text)
{
    return value::parse(utility::conversions::to_string_t(text));
}

std::string text(const value& json)
{
    return utility::conversions::to_utf8string(json.serialize());
}

const Reply ok{200, R"({"status": "ok"})"};

class StubClient : public ::testing::Test {
protected:
    void SetUp() override { api = makeApi(); }

    std::unique_ptr<RestApi> makeApi(std::chrono::milliseconds timeout = 20s)
    {
        auto options = testOptions(stub.baseUrl(), stub.baseUrl(), HttpsStub::caFile(), dir.file("delayedRequests"));
        options.http.timeout = timeout;
        auto client = std::make_unique<RestApi>(&account, options);
        log.bind(*client);
        return client;
    }

    // A first log-in: the server has no keys for the account yet.
    void scriptFirstLogin()
    {
        stub.on("POST", "/users/authenticate",
                Reply{200, R"({"status": "ok", "api_key": "K1", "user_id": 42, "public_key_required": true,
                               "master_key": null, "salt": null, "seed": null})"});
        stub.on("PATCH", "/users/42", ok);
    }

    void logIn()
    {
        scriptFirstLogin();
        api->Authenticate(login, password);
        ASSERT_TRUE(log.waitForAuthentications(1));
        ASSERT_TRUE(log.authentications()[0].first) << log.authentications()[0].second;
        stub.clearRequests();
    }

    HttpsStub stub;
    TempDir dir;
    UserAccount account;
    CallbackLog log;
    std::unique_ptr<RestApi> api;
};

} // namespace

// --- sign-in -------------------------------------------------------------------------------

TEST_F(StubClient, FirstLogInUploadsPublicKeysThenMasterKeyThenReportsSuccess)
{
    scriptFirstLogin();
    EXPECT_FALSE(api->IsLoggedIn());
    api->Authenticate(login, password);
    ASSERT_TRUE(log.waitForAuthentications(1));
    EXPECT_EQ(log.authentications()[0], CallbackLog::Outcome(true, ""));
    EXPECT_TRUE(api->IsLoggedIn());

    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/users/authenticate");
    EXPECT_EQ(requests[0].authorization, "");
    EXPECT_EQ(requests[0].contentType, "application/json");
    const value loginRequest = parse(requests[0].body);
    EXPECT_EQ(loginRequest.at(U("username")).as_string(), login);
    EXPECT_EQ(loginRequest.at(U("device")).as_string(), "unknown device");
    EXPECT_EQ(loginRequest.at(U("password")).as_string(), deriveKeyText(password, login, 50000));

    const value publicKeys = parse(requests[1].body);
    const value masterKey = parse(requests[2].body);
    for (const auto& request : {requests[1], requests[2]}) {
        EXPECT_EQ(request.method, "PATCH");
        EXPECT_EQ(request.path, "/users/42");
        EXPECT_EQ(request.authorization, std::string("ApiKey ") + login + ":K1");
    }
    EXPECT_EQ(publicKeys.size(), 4u);
    EXPECT_EQ(publicKeys.at(U("current_password")).as_string(), deriveKeyText(password, login, 50000));
    EXPECT_EQ(publicKeys.at(U("main_public_key")).as_string().size(), 3416u);
    EXPECT_EQ(publicKeys.at(U("salt")).as_string().size(), 44u);
    EXPECT_EQ(masterKey.size(), 3u);
    EXPECT_EQ(masterKey.at(U("current_password")).as_string(), deriveKeyText(password, login, 50000));
    EXPECT_EQ(masterKey.at(U("master_key")).as_string().size(), 44u);
    EXPECT_EQ(masterKey.at(U("seed")).as_string(), publicKeys.at(U("seed")).as_string());
    EXPECT_EQ(masterKey.at(U("seed")).as_string().size(), 88u);
    EXPECT_EQ(account.userId(), 42);
}

TEST_F(StubClient, EmptyMasterKeyCountsAsMissing)
{
    // An account from before master keys: salt and seed stored, the seed under the password key.
    UserAccount earlier;
    value material = parse(R"({"master_key": "present"})");
    earlier.createKeys(material, login, password);
    value reply =
        parse(R"({"status": "ok", "api_key": "K2", "user_id": 7, "public_key_required": false, "master_key": ""})");
    reply[U("salt")] = material.at(U("salt"));
    reply[U("seed")] = material.at(U("seed"));
    stub.on("POST", "/users/authenticate", Reply{200, text(reply)});
    stub.on("PATCH", "/users/7", ok);

    api->Authenticate(login, password);
    ASSERT_TRUE(log.waitForAuthentications(1));
    EXPECT_EQ(log.authentications()[0], CallbackLog::Outcome(true, ""));
    const auto patches = stub.requestsTo("PATCH", "/users/7");
    ASSERT_EQ(patches.size(), 1u);
    const value body = parse(patches[0].body);
    EXPECT_EQ(body.size(), 3u);
    EXPECT_EQ(body.at(U("master_key")).as_string().size(), 44u);
    EXPECT_NE(body.at(U("seed")).as_string(), material.at(U("seed")).as_string()) << "seed moved under the master key";
    EXPECT_EQ(account.publicKey()->toBytes(), earlier.publicKey()->toBytes());
}

TEST_F(StubClient, UnusableLogInRepliesFailWithoutSettingTheHeader)
{
    const struct {
        const char* name;
        Reply reply;
        const char* message; // exact text, or "" for "any non-empty text"
    } cases[] = {
        {"refused",
         {401, R"({"status": "error", "error": {"text": "Invalid e-mail address or password"}})"},
         "Invalid e-mail address or password"},
        {"status in other case", {200, R"({"status": "OK", "error": {"text": "odd"}})"}, "odd"},
        {"no api_key", {200, R"({"status": "ok", "user_id": 1, "public_key_required": true})"}, ""},
        {"public_key_required not boolean",
         {200, R"({"status": "ok", "api_key": "k", "user_id": 1, "public_key_required": "yes"})"},
         ""},
        {"no status", {200, R"({"api_key": "k"})"}, ""},
        {"not JSON", {200, "<html>maintenance</html>", "text/html"}, ""},
        {"refused without text", {500, R"({"status": "error"})"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub.clearRequests();
        stub.on("POST", "/users/authenticate", c.reply);
        auto client = makeApi();
        CallbackLog caseLog;
        caseLog.bind(*client);
        client->Authenticate(login, password);
        ASSERT_TRUE(caseLog.waitForAuthentications(1));
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(caseLog.authentications().size(), 1u);
        EXPECT_FALSE(caseLog.authentications()[0].first);
        if (*c.message)
            EXPECT_EQ(caseLog.authentications()[0].second, c.message);
        else
            EXPECT_FALSE(caseLog.authentications()[0].second.empty());
        EXPECT_FALSE(client->IsLoggedIn());
        EXPECT_EQ(stub.requests().size(), 1u) << "no key upload after a failed log-in";
    }
}

TEST_F(StubClient, AKeyUploadTheServerDoesNotAcceptFailsTheLogIn)
{
    scriptFirstLogin();
    stub.on("PATCH", "/users/42", Reply{500, R"({"status": "error", "error": {"text": "disk full"}})"});
    api->Authenticate(login, password);
    ASSERT_TRUE(log.waitForAuthentications(1));
    EXPECT_EQ(log.authentications()[0], CallbackLog::Outcome(false, "disk full"));

    stub.on("PATCH", "/users/42", Reply{200, "stored", "text/plain"});
    auto client = makeApi();
    CallbackLog caseLog;
    caseLog.bind(*client);
    client->Authenticate(login, password);
    ASSERT_TRUE(caseLog.waitForAuthentications(1));
    EXPECT_FALSE(caseLog.authentications()[0].first) << "a non-JSON answer fails the log-in";
}

TEST_F(StubClient, UnreachableOrSilentServersEndTheLogInWithOneFailure)
{
    SilentServer silent;
    const int closedPort = freeLoopbackPort();
    for (const std::string& base : {silent.baseUrl(), "https://127.0.0.1:" + std::to_string(closedPort) + "/"}) {
        SCOPED_TRACE(base);
        auto options = testOptions(base, base, HttpsStub::caFile(), dir.file("q-" + std::to_string(closedPort)));
        options.http.timeout = 1s;
        RestApi client(&account, options);
        CallbackLog caseLog;
        caseLog.bind(client);
        client.Authenticate(login, password);
        ASSERT_TRUE(caseLog.waitForAuthentications(1, 20s));
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(caseLog.authentications().size(), 1u);
        EXPECT_FALSE(caseLog.authentications()[0].first);
        EXPECT_FALSE(caseLog.authentications()[0].second.empty());
    }
}

TEST_F(StubClient, AnUntrustedCertificateIsRefused)
{
    scriptFirstLogin();
    auto options = testOptions(stub.baseUrl(), stub.baseUrl(), "", dir.file("q-untrusted"));
    RestApi client(&account, options);
    CallbackLog caseLog;
    caseLog.bind(client);
    client.Authenticate(login, password);
    ASSERT_TRUE(caseLog.waitForAuthentications(1));
    EXPECT_FALSE(caseLog.authentications()[0].first);
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(StubClient, DestroyingTheClientDuringALogInDoesNotWaitForTheServer)
{
    SilentServer silent;
    auto options = testOptions(silent.baseUrl(), silent.baseUrl(), HttpsStub::caFile(), dir.file("q-silent"));
    options.http.timeout = 60s;
    CallbackLog caseLog;
    {
        RestApi client(&account, options);
        caseLog.bind(client);
        client.Authenticate(login, password);
        std::this_thread::sleep_for(100ms);
    }
    // The request was cancelled; the handler still reported exactly once before the object went.
    EXPECT_EQ(caseLog.authentications().size(), 1u);
}

TEST_F(StubClient, SignUpSendsNamesDigestAndNewKeyMaterial)
{
    stub.on("POST", "/client/signup", ok);
    api->SignUp("Ann", "Lee", login, password);
    ASSERT_TRUE(log.waitForSignUps(1));
    // A server that does not say whether it mailed a link is taken to have mailed one.
    EXPECT_EQ(log.signUps()[0], CallbackLog::Outcome(true, RestApi::SignUpVerificationSent));
    const auto requests = stub.requestsTo("POST", "/client/signup");
    ASSERT_EQ(requests.size(), 1u);
    const value body = parse(requests[0].body);
    EXPECT_EQ(body.at(U("first_name")).as_string(), "Ann");
    EXPECT_EQ(body.at(U("password")).as_string(), deriveKeyText(password, login, 50000));
    for (const char* member : {"salt", "seed", "master_key", "main_public_key"})
        EXPECT_FALSE(body.at(utility::conversions::to_string_t(member)).as_string().empty()) << member;

    stub.on("POST", "/client/signup", Reply{409, R"({"status": "error", "error": {"text": "Account exists"}})"});
    api->SignUp("Ann", "Lee", login, password);
    ASSERT_TRUE(log.waitForSignUps(2));
    EXPECT_EQ(log.signUps()[1], CallbackLog::Outcome(false, "Account exists"));
}

// --- password change -----------------------------------------------------------------------

TEST_F(StubClient, PasswordChangeIsConfirmedByAFreshLogInOrRestored)
{
    logIn();
    const std::string newPassword = "new password";
    const std::string newDigest = deriveKeyText(newPassword, login, 50000);
    const struct {
        const char* name;
        Reply change;
        bool newPasswordLogsIn;
        bool changed;
    } cases[] = {
        {"accepted and confirmed", ok, true, true},
        {"refused", {403, R"({"status": "error", "error": {"text": "no"}})"}, true, false},
        {"accepted but not confirmed", ok, false, false},
        {"no JSON answer, new password works", {502, "bad gateway", "text/plain"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string saltBefore = account.salt();
        const std::string masterKeyBefore = account.masterKey();
        stub.on("PATCH", "/users/42", c.change);
        stub.on("POST", "/users/authenticate", [&](const HttpsStub::Request& request) {
            const bool newOne = parse(request.body).at(U("password")).as_string() == newDigest;
            return newOne == c.newPasswordLogsIn ? ok
                                                 : Reply{401, R"({"status": "error", "error": {"text": "wrong"}})"};
        });
        const std::size_t messagesBefore = log.messages().size();
        api->ChangePassword(newPassword, password);
        ASSERT_EQ(log.messages().size(), messagesBefore + 1);
        const auto patches = stub.requestsTo("PATCH", "/users/42");
        ASSERT_FALSE(patches.empty());
        const value body = parse(patches.back().body);
        EXPECT_EQ(body.at(U("password")).as_string(), newDigest);
        EXPECT_EQ(body.at(U("current_password")).as_string(), deriveKeyText(password, login, 50000));
        EXPECT_EQ(patches.back().authorization, std::string("ApiKey ") + login + ":K1");
        EXPECT_EQ(account.masterKey(), masterKeyBefore);
        if (c.changed) {
            EXPECT_EQ(log.messages().back(), "Password was changed successfully");
            EXPECT_NE(account.salt(), saltBefore);
        } else {
            EXPECT_EQ(log.messages().back(), "Something went wrong while changing password. Please try again later");
            EXPECT_EQ(account.salt(), saltBefore) << "restored";
        }
    }
}

TEST_F(StubClient, CheckPasswordIsTrueOnlyForAnOkReply)
{
    logIn();
    stub.on("POST", "/users/authenticate", ok);
    EXPECT_TRUE(api->CheckPassword(password));
    stub.on("POST", "/users/authenticate", Reply{200, R"({"status": "ok "})"});
    EXPECT_FALSE(api->CheckPassword(password));
    stub.on("POST", "/users/authenticate", Reply{200, "ok", "text/plain"});
    EXPECT_FALSE(api->CheckPassword(password));
    const auto requests = stub.requestsTo("POST", "/users/authenticate");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].authorization, "") << "the check is a log-in, without the API key";
}

// --- re-encryption -------------------------------------------------------------------------

// The answer, or one exception whose text names the cause: the server's own text, guidance
// when the owner has not made the key yet, or the server out of reach. Nothing goes to the
// error callback, so a failed opening is told once.
TEST_F(StubClient, ReEncryptReturnsTheHeaderOrThrowsTheCause)
{
    logIn();
    const std::string capsule(2160, '\x5a');
    const struct {
        const char* name;
        Reply reply;
        const char* result;
        const char* error; // "" none; otherwise the start of the exception's text
    } cases[] = {
        {"granted", {200, R"({"status": "ok", "header": "UkVFTkM="})"}, "UkVFTkM=", ""},
        {"forbidden with JSON text",
         {403, R"({"status": "error", "error": {"text": "No access to this file"}})"},
         "",
         "No access to this file"},
        {"key not made yet",
         {403, R"({"status": "error", "error": {"text": "Not yet", "reason": "key not authorized yet"}})"},
         "",
         "Not yet. The owner's Velmora makes your key the next time it runs"},
        {"forbidden as plain text", {403, "Forbidden by proxy", "text/html"}, "", "Forbidden by proxy"},
        {"JSON without a text", {404, R"({"detail": "gone"})"}, "", R"({"detail": "gone"})"},
        {"200 that is not JSON", {200, "<html/>", "text/html"}, "", "the key server's answer holds no"},
        {"200 without header", {200, R"({"status": "ok"})"}, "", "the key server's answer holds no"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub.clearRequests();
        stub.on("POST", "/re_encrypt", c.reply);
        const std::size_t errorsBefore = log.errors().size();
        if (!*c.error) {
            EXPECT_EQ(api->ReEncryptCapsule("AbCdEfGhIjKl", capsule), c.result);
        } else {
            try {
                api->ReEncryptCapsule("AbCdEfGhIjKl", capsule);
                ADD_FAILURE() << "no exception";
            } catch (const FileAccessService::Refused& refused) {
                EXPECT_EQ(std::string(refused.what()).rfind(c.error, 0), 0u) << refused.what();
            }
        }
        EXPECT_EQ(log.errors().size(), errorsBefore);
        const auto requests = stub.requestsTo("POST", "/re_encrypt");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].authorization, std::string("ApiKey ") + login + ":K1");
        const value body = parse(requests[0].body);
        EXPECT_EQ(body.at(U("GUID")).as_string(), "AbCdEfGhIjKl");
        EXPECT_EQ(body.at(U("header")).as_string(), base64Encode(capsule));
    }
}

// A server that stops answering is told once (the tray then shows "(offline)"), and a grant
// made meanwhile says that it waits in the queue.
TEST_F(StubClient, ALostServerIsToldOnceAndAChangeMadeMeanwhileSaysItIsQueued)
{
    const std::string away = "https://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/";
    auto options = testOptions(away, away, HttpsStub::caFile(), dir.file("lostQueue"));
    options.http.timeout = 5s;
    RestApi lost(&account, options);
    CallbackLog lostLog;
    lostLog.bind(lost);
    std::mutex mutex;
    std::vector<bool> changes;
    lost.onReachabilityChanged = [&](bool reachable) {
        std::lock_guard<std::mutex> lock(mutex);
        changes.push_back(reachable);
    };
    for (int i = 0; i < 2; ++i)
        EXPECT_THROW(lost.ReEncryptCapsule("AbCdEfGhIjKl", std::string(2160, '\x5a')), FileAccessService::Refused);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(changes, std::vector<bool>{false});
    }
    lost.GrantAccess("AbCdEfGhIjKl", {"bo@x.org"}, "");
    ASSERT_TRUE(lostLog.waitForMessages(1));
    EXPECT_EQ(lostLog.messages()[0].rfind("The grant is queued: the key server cannot be reached now.", 0), 0u)
        << lostLog.messages()[0];
    EXPECT_EQ(lost.Queue().pending().size(), 1u);
}

// --- notifications -------------------------------------------------------------------------

namespace {

std::string notificationList(const std::string& recipientKey)
{
    value proxy = parse(R"({"action_type": "create proxy key", "resource_uri": "users/42/notifications/9",
                            "memo": {"contact_id": 5, "first_name": "Bo", "last_name": "Lind", "email": "bo@x.org"}})");
    proxy[U("memo")][U("public_key")] = value::string(utility::conversions::to_string_t(base64Encode(recipientKey)));
    const value other =
        parse(R"({"action_type": "file opened", "resource_uri": "users/42/notifications/10", "memo": {}})");
    const value untyped = parse(R"({"resource_uri": "users/42/notifications/11"})");
    value list = value::object();
    list[U("status")] = value::string(U("ok"));
    list[U("objects")] = value::array({other, untyped, proxy});
    return text(list);
}

} // namespace

TEST_F(StubClient, AProxyKeyNotificationIsAnsweredReportedAndMarkedDone)
{
    UserAccount recipient;
    value material = value::object();
    recipient.createKeys(material, "bo@x.org", "pw");
    logIn();

    for (int status : {202, 400}) {
        SCOPED_TRACE(status);
        stub.clearRequests();
        const std::size_t messagesBefore = log.messages().size();
        stub.on("GET", "/users/42/notifications?is_done=False",
                Reply{200, notificationList(recipient.publicKey()->toBytes())});
        stub.on("PATCH", "/users/42/contacts/5", Reply{status, R"({"status": "ok"})"});
        stub.on("PATCH", "/users/42/notifications/9", ok);
        {
            Notifications poller(api.get(), &account);
            poller.setPollInterval(60s);
            poller.Start();
            ASSERT_TRUE(log.waitForMessages(messagesBefore + 1));
            ASSERT_TRUE(log.waitFor(
                [&](const CallbackLog&) { return !stub.requestsTo("PATCH", "/users/42/notifications/9").empty(); }));
        }
        EXPECT_EQ(
            log.messages().back(),
            "Bo Lind(bo@x.org) was added to your circle of trust and can now open the files you shared with them");
        const auto uploads = stub.requestsTo("PATCH", "/users/42/contacts/5");
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].authorization, std::string("ApiKey ") + login + ":K1");
        const std::string key = base64Decode(parse(uploads[0].body).at(U("proxy_key")).as_string());
        EXPECT_EQ(key.size(), 640u);
        const auto done = stub.requestsTo("PATCH", "/users/42/notifications/9");
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(parse(done[0].body).at(U("is_done")), value::boolean(true));
        EXPECT_TRUE(stub.requestsTo("PATCH", "/users/42/notifications/10").empty()) << "other kinds are left alone";
        EXPECT_TRUE(stub.requestsTo("PATCH", "/users/42/notifications/11").empty());
    }
}

TEST_F(StubClient, AFailedUploadLeavesTheNotificationForTheNextPoll)
{
    UserAccount recipient;
    value material = value::object();
    recipient.createKeys(material, "bo@x.org", "pw");
    logIn();
    stub.on("GET", "/users/42/notifications?is_done=False",
            Reply{200, notificationList(recipient.publicKey()->toBytes())});
    stub.on("PATCH", "/users/42/contacts/5", Reply{500, R"({"status": "error", "error": {"text": "boom"}})"});
    {
        Notifications poller(api.get(), &account);
        poller.setPollInterval(100ms);
        poller.Start();
        ASSERT_TRUE(log.waitFor(
            [&](const CallbackLog&) { return stub.requestsTo("PATCH", "/users/42/contacts/5").size() >= 2; }));
    }
    EXPECT_TRUE(log.messages().empty());
    EXPECT_TRUE(stub.requestsTo("PATCH", "/users/42/notifications/9").empty());
}

TEST_F(StubClient, NotificationsAreNotFetchedBeforeLogIn)
{
    {
        Notifications poller(api.get(), &account);
        poller.setPollInterval(20ms);
        poller.Start();
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(api->GetNotifications().empty());
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(StubClient, BadNotificationListsGiveNothing)
{
    logIn();
    for (const Reply& reply : {Reply{200, "[]"}, Reply{200, R"({"objects": {}})"}, Reply{200, "x", "text/plain"},
                               Reply{500, R"({"status": "error"})"}}) {
        stub.on("GET", "/users/42/notifications?is_done=False", reply);
        EXPECT_TRUE(api->GetNotifications().empty()) << reply.body;
    }
}

TEST_F(StubClient, APollerStopsPromptlyWhenDestroyed)
{
    logIn();
    stub.on("GET", "/users/42/notifications?is_done=False", Reply{200, R"({"objects": []})"});
    auto poller = std::make_unique<Notifications>(api.get(), &account);
    poller->Start();
    ASSERT_TRUE(log.waitFor([&](const CallbackLog&) { return !stub.requests().empty(); }));
    const auto before = std::chrono::steady_clock::now();
    poller.reset();
    // The 5-second pause between polls is interrupted.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

// --- the queue -----------------------------------------------------------------------------

TEST_F(StubClient, QueuedRegistrationAndGrantAreSentInOrderAfterLogIn)
{
    std::atomic<bool> registered{false};
    stub.on("POST", "/files", [&](const HttpsStub::Request&) {
        registered = true;
        return ok;
    });
    stub.on("GET", "/files/AbCdEfGhIjKl", [&](const HttpsStub::Request&) {
        return registered ? ok : Reply{404, R"({"status": "error", "error": {"text": "Not found"}})"};
    });
    stub.on("POST", "/files/AbCdEfGhIjKl/permissions", ok);

    // Queued while signed out: nothing is sent yet.
    api->RegisterFile("a.txt.AbCdEfGhIjKl.velm", "/home/ann", "AbCdEfGhIjKl", "hash");
    api->GrantAccess("AbCdEfGhIjKl", {"bo@x.org", "cy@x.org"}, "It's the report");
    api->GrantAccess("AbCdEfGhIjKl", {}, "an empty list queues nothing");
    ASSERT_EQ(api->Queue().pending().size(), 2u);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(stub.requests().empty());

    logIn();
    ASSERT_TRUE(log.waitForMessages(1));
    EXPECT_EQ(log.messages()[0],
              "You just authorized \"bo@x.org,cy@x.org\" to decrypt your file. The encrypted file should be "
              "shared with these recipients separately via your preferred way");
    EXPECT_TRUE(api->Queue().pending().empty());

    const auto requests = stub.requests();
    std::vector<std::string> order;
    for (const auto& request : requests)
        if (request.method == "POST")
            order.push_back(request.path);
    EXPECT_EQ(order, (std::vector<std::string>{"/files", "/files/AbCdEfGhIjKl/permissions"}));
    const auto grants = stub.requestsTo("POST", "/files/AbCdEfGhIjKl/permissions");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(grants[0].authorization, std::string("ApiKey ") + login + ":K1");
    const value grant = parse(grants[0].body);
    EXPECT_EQ(grant.at(U("memo")).at(U("notes")).as_string(), "It's the report");
    EXPECT_EQ(grant.at(U("invitee_emails")).as_string(), "bo@x.org,cy@x.org");
}

TEST_F(StubClient, AGrantForAnUnknownFileAndARowWithoutAJsonReplyStayPending)
{
    stub.on("POST", "/files", Reply{200, "accepted", "text/plain"});
    stub.on("GET", "/files/ZZZZZZZZZZZZ", Reply{404, R"({"status": "error", "error": {"text": "Not found"}})"});
    stub.on("POST", "/files/ZZZZZZZZZZZZ/permissions", ok);
    api->RegisterFile("b.velm", "/tmp", "YYYYYYYYYYYY", "hash");
    api->GrantAccess("ZZZZZZZZZZZZ", {"bo@x.org"}, "");
    logIn();
    ASSERT_TRUE(log.waitFor([&](const CallbackLog&) { return stub.requestsTo("POST", "/files").size() >= 2; }));
    EXPECT_TRUE(stub.requestsTo("POST", "/files/ZZZZZZZZZZZZ/permissions").empty());
    EXPECT_EQ(api->Queue().pending().size(), 2u);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(StubClient, ARowTheServerWillAlwaysRefuseFailsWithItsReasonOthersAreRetried)
{
    struct Case {
        int status;
        bool final;
    };
    const Case cases[] = {{400, true},  {403, true},  {409, true}, {401, false},
                          {408, false}, {429, false}, {503, false}};
    logIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string guid = "S" + std::to_string(c.status) + "xxxxxxxx";
        const std::string reason = "reason " + std::to_string(c.status);
        std::atomic<int> posts{0};
        stub.on("GET", "/files/" + guid, ok);
        stub.on("POST", "/files/" + guid + "/permissions", [&, c](const HttpsStub::Request&) {
            ++posts;
            return Reply{c.status, R"({"status": "error", "error": {"text": ")" + reason + R"("}})"};
        });
        const std::size_t errorsBefore = log.errors().size();
        api->GrantAccess(guid, {"bo@x.org"}, "");
        if (c.final) {
            ASSERT_TRUE(log.waitFor([&](const CallbackLog& l) { return l.errors().size() > errorsBefore; }));
            EXPECT_EQ(log.errors().back(), "Access to your file was not granted to bo@x.org: " + reason);
            ASSERT_TRUE(api->Queue().pending().empty());
            ASSERT_FALSE(api->Queue().failed().empty());
            EXPECT_EQ(api->Queue().failed().back().failure, reason);
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(posts.load(), 1) << "not sent again";
        } else {
            ASSERT_TRUE(log.waitFor([&](const CallbackLog&) { return posts.load() >= 2; }));
            EXPECT_EQ(api->Queue().pending().size(), 1u);
            EXPECT_EQ(log.errors().size(), errorsBefore);
            // Accepted at last: the row leaves the queue.
            stub.on("POST", "/files/" + guid + "/permissions", ok);
            ASSERT_TRUE(log.waitFor([&](const CallbackLog&) { return api->Queue().pending().empty(); }));
        }
    }
}

TEST_F(StubClient, OnlyOneQueueLoopRunsAfterSeveralLogIns)
{
    logIn();
    std::atomic<int> posts{0};
    stub.on("POST", "/files", [&](const HttpsStub::Request&) {
        ++posts;
        std::this_thread::sleep_for(100ms);
        return ok;
    });
    for (std::size_t i = 2; i <= 3; ++i) {
        api->Authenticate(login, password);
        ASSERT_TRUE(log.waitForAuthentications(i));
        ASSERT_TRUE(log.authentications().back().first);
    }
    for (int i = 0; i < 3; ++i)
        api->RegisterFile("f.velm", "/tmp", "GUID" + std::to_string(i) + "xxxxxxx", "hash");
    ASSERT_TRUE(log.waitFor([&](const CallbackLog&) { return api->Queue().pending().empty(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(posts.load(), 3) << "each row is sent once";
}

TEST_F(StubClient, RowsQueuedForAnotherServerAreNotSentWithThisServersKey)
{
    HttpsStub other;
    other.on("POST", "/files", ok);
    stub.on("POST", "/files", ok);
    api->QueueRequest(other.baseUrl() + "files", registrationBody("o.velm", "/tmp", "OOOOOOOOOOOO", "hash"));
    api->RegisterFile("s.velm", "/tmp", "SSSSSSSSSSSS", "hash");
    logIn();
    ASSERT_TRUE(log.waitFor([&](const CallbackLog&) { return api->Queue().pending().size() == 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(other.requests().empty());
    EXPECT_EQ(api->Queue().pending()[0].url, other.baseUrl() + "files");
}
