/*
 * Runs one key server for the whole suite in a temporary directory prepared by ServerSetup::init,
 * and drives it over HTTPS as the desktop client would: sign-up on the portal, log-in on the API,
 * file registration, grants, key requests answered with a re-encryption key, then re-encryption.
 * SetUpTestSuite builds the shared static directory, log stream, server and client, and
 * TearDownTestSuite stops the server before freeing them. The server and its store live across all
 * tests, so each test makes fresh users with uniqueEmail and fresh GUIDs with newGuid. The tests
 * cover access rules, revocation and the access log, concurrent re-encryption, the body-size
 * limit, the portal and download sites, and health checks.
 */
#include "KeyServerTestSupport.h"

#include "keyserver/KeyServer.h"
#include "keyserver/KeyServerConfig.h"
#include "keyserver/storage/KeyStore.h"
#include "keyserver/common/ServerCrypto.h"
#include "keyserver/ServerSetup.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestStorage.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using KeyServerTest::HttpsClient;
using KeyServerTest::keyHashOf;
using KeyServerTest::Reply;
using KeyServerTest::vectors;
namespace fs = boost::filesystem;
namespace json = web::json;

// A real server on loopback, configured by "init", driven over HTTPS by a client that
// trusts only the authority init wrote.
class KeyServerHttpsTest : public ::testing::Test {
protected:
    // One logged-in account: id is the user_id from the log-in reply, and auth is the full
    // Authorization value "ApiKey <email>:<api_key>", ready to pass to send.
    struct User {
        std::string email;
        long long id = 0;
        std::string auth;
    };

    // Order matters: init writes the ini and ca.pem into dir, TestStorage::useIn edits the ini
    // before KeyServerConfig::load reads it, the log stream must exist before the server that
    // writes to it, and the client can only be built once ca.pem exists.
    static void SetUpTestSuite()
    {
        dir = new fs::path(fs::temp_directory_path() / fs::unique_path("velmora-keyserver-%%%%%%%%"));
        const auto ini = ServerSetup::init(dir->string(), {});
        TestStorage::useIn(ini);
        logStream = new std::ostringstream;
        server = new KeyServer(KeyServerConfig::load(ini), *logStream);
        server->start();
        client = new HttpsClient((*dir / "ca.pem").string());
    }
    // The server is stopped before anything it uses is deleted, since it writes to logStream; the
    // directory goes last because it holds the files the server served.
    static void TearDownTestSuite()
    {
        server->stop();
        delete server;
        delete client;
        delete logStream;
        fs::remove_all(*dir);
        delete dir;
    }

    // Base URLs come from the running server's configuration, so the tests follow whatever hosts
    // and ports init wrote.
    static std::string api(const std::string& path) { return server->configuration().api.httpsUrl() + path; }
    static std::string portal(const std::string& path) { return server->configuration().portal.httpsUrl() + path; }

    // The Authorization header is left out when auth is empty, which is how the "no API key" case
    // reaches the server with no credentials at all.
    static Reply send(const std::string& method, const std::string& url, const std::string& body = std::string(),
                      const std::string& auth = std::string())
    {
        std::map<std::string, std::string> headers;
        if (!auth.empty())
            headers["Authorization"] = auth;
        return client->send(method, url, body, headers);
    }

    static std::string uniqueEmail(const std::string& name)
    {
        static std::atomic<int> counter{0};
        return name + std::to_string(++counter) + "@example.org";
    }

    // Signs up (with a public key or without) and logs in.
    static User makeUser(const std::string& name, const std::string& publicKey)
    {
        // The password is "digest:" plus the email for both sign-up and log-in, which lets the
        // first test check that "digest:" never reaches the request log.
        User u;
        u.email = uniqueEmail(name);
        json::value s = json::value::object();
        s["first_name"] = json::value::string(name);
        s["last_name"] = json::value::string("Tester");
        s["email"] = json::value::string(u.email);
        s["password"] = json::value::string("digest:" + u.email);
        s["salt"] = json::value::string(ServerCrypto::base64Encode(std::string(32, '1')));
        s["seed"] = json::value::string(ServerCrypto::base64Encode(std::string(64, '2')));
        s["master_key"] = json::value::string(ServerCrypto::base64Encode(std::string(32, '3')));
        // With an empty publicKey the key is left out entirely, and the log-in below must then
        // report public_key_required as true.
        if (!publicKey.empty())
            s["main_public_key"] = json::value::string(ServerCrypto::base64Encode(publicKey));
        const auto signUp = send("POST", portal("client/signup"), s.serialize());
        EXPECT_EQ(signUp.json().at("status").as_string(), "ok") << signUp.body;

        json::value a = json::value::object();
        a["username"] = json::value::string(u.email);
        a["password"] = json::value::string("digest:" + u.email);
        a["device"] = json::value::string("unknown device");
        const auto login = send("POST", api("users/authenticate"), a.serialize());
        EXPECT_EQ(login.status, 200) << login.body;
        const auto j = login.json();
        EXPECT_EQ(j.at("public_key_required").as_bool(), publicKey.empty());
        u.id = j.at("user_id").as_number().to_int64();
        u.auth = "ApiKey " + u.email + ":" + j.at("api_key").as_string();
        return u;
    }

    // Nine random bytes encode to exactly 12 base64url characters with no padding, since 9 is a
    // multiple of 3.
    static std::string newGuid() { return ServerCrypto::base64UrlEncode(ServerCrypto::randomBytes(9)); }

    // The stored key hash is taken from the capsule, and the "foreign capsule under the granted
    // GUID" case relies on re_encrypt rejecting a header that doesn't match it.
    static void registerFile(const User& owner, const std::string& guid, const std::string& capsule)
    {
        json::value f = json::value::object();
        f["name"] = json::value::string("notes.txt." + guid + ".velm");
        f["path"] = json::value::string("/home/owner");
        f["GUID"] = json::value::string(guid);
        f["encrypted_file_key_hash"] = json::value::string(keyHashOf(capsule));
        f["digest"] = json::value::string("invalid digest");
        // The client's queue re-sends stored rows as text/plain.
        const auto r = client->send("POST", api("files"), f.serialize(), {{"Authorization", owner.auth}},
                                    "text/plain; charset=utf-8");
        ASSERT_EQ(r.json().at("status").as_string(), "ok") << r.body;
    }

    // The is_done=False filter returns only unanswered key requests, so once answerKeyRequests has
    // marked them done the list comes back empty.
    static json::value openNotifications(const User& u)
    {
        const auto r = send("GET", api("users/" + std::to_string(u.id) + "/notifications?is_done=False"), "", u.auth);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json().at("objects");
    }

    // The capsule goes base64-encoded in the "header" field, and a successful reply carries the
    // re-encrypted capsule in a field of the same name.
    static std::string reEncryptBody(const std::string& guid, const std::string& capsule)
    {
        json::value b = json::value::object();
        b["GUID"] = json::value::string(guid);
        b["header"] = json::value::string(ServerCrypto::base64Encode(capsule));
        return b.serialize();
    }

    // Every recipient in these tests signs up with vectors().recipientPublicKey, so this single
    // re-encryption key serves any contact the owner answers.
    static std::string proxyKeyBody()
    {
        json::value b = json::value::object();
        b["proxy_key"] = json::value::string(ServerCrypto::base64Encode(vectors().reEncryptionKey));
        return b.serialize();
    }

    // Signs up without keys on the portal, then, as the client does on the first log-in that
    // asks for them, uploads the recipient's public key, seed and salt.
    static void signUpThenUploadKeys(const std::string& email, User& out)
    {
        // The user is returned through the out parameter because ASSERT_* needs a void function;
        // the caller wraps the call in ASSERT_NO_FATAL_FAILURE to stop when any step here fails.
        json::value s = json::value::object();
        s["first_name"] = json::value::string("Late");
        s["last_name"] = json::value::string("Comer");
        s["email"] = json::value::string(email);
        s["password"] = json::value::string("digest:" + email);
        ASSERT_EQ(send("POST", portal("client/signup"), s.serialize()).json().at("status").as_string(), "ok");
        json::value a = json::value::object();
        a["username"] = json::value::string(email);
        a["password"] = json::value::string("digest:" + email);
        a["device"] = json::value::string("unknown device");
        const auto login = send("POST", api("users/authenticate"), a.serialize()).json();
        ASSERT_TRUE(login.at("public_key_required").as_bool());
        out = User{email, login.at("user_id").as_number().to_int64(),
                   "ApiKey " + email + ":" + login.at("api_key").as_string()};
        json::value keys = json::value::object();
        keys["main_public_key"] = json::value::string(ServerCrypto::base64Encode(vectors().recipientPublicKey));
        keys["seed"] = json::value::string(ServerCrypto::base64Encode(std::string(64, '4')));
        keys["salt"] = json::value::string(ServerCrypto::base64Encode(std::string(32, '5')));
        keys["current_password"] = json::value::string("digest:" + email);
        // The key upload must carry current_password, and it is what makes the server add this
        // user's key request to the owner's open notifications.
        ASSERT_EQ(send("PATCH", api("users/" + std::to_string(out.id)), keys.serialize(), out.auth).status, 200);
    }

    // The owner's poller: for each key request, upload the re-encryption key, then mark the
    // notification done.
    static void answerKeyRequests(const User& owner, const json::value& list)
    {
        // Each notification's memo gives the contact id for the proxy-key PATCH, which is expected
        // to return 202, and its resource_uri is a path under the API that the done flag is
        // PATCHed to.
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto n = list.at(i);
            const auto cid = n.at("memo").at("contact_id").as_number().to_int64();
            auto r = send("PATCH", api("users/" + std::to_string(owner.id) + "/contacts/" + std::to_string(cid)),
                          proxyKeyBody(), owner.auth);
            EXPECT_EQ(r.status, 202) << r.body;
            r = send("PATCH", api(n.at("resource_uri").as_string()), "{\"is_done\": true}", owner.auth);
            EXPECT_EQ(r.status, 200) << r.body;
        }
    }

    // Static raw pointers, created in SetUpTestSuite and deleted in TearDownTestSuite, so every
    // test and every helper shares the same server and client.
    static fs::path* dir;
    static std::ostringstream* logStream;
    static KeyServer* server;
    static HttpsClient* client;
};

fs::path* KeyServerHttpsTest::dir = nullptr;
std::ostringstream* KeyServerHttpsTest::logStream = nullptr;
KeyServer* KeyServerHttpsTest::server = nullptr;
HttpsClient* KeyServerHttpsTest::client = nullptr;

// Drives the whole sharing flow: one recipient already has an account with a key, and the other
// has no account when the grant is made.
TEST_F(KeyServerHttpsTest, SignUpToReEncryptionAsTheClientDrivesIt)
{
    const User owner = makeUser("owner", vectors().ownerPublicKey);
    const User early = makeUser("early", vectors().recipientPublicKey);
    const std::string lateEmail = uniqueEmail("late");
    const std::string guid = newGuid();
    registerFile(owner, guid, vectors().capsule);
    EXPECT_EQ(send("GET", api("files/" + guid), "", owner.auth).status, 200);

    json::value g = json::value::object();
    g["invitee_emails"] = json::value::string(early.email + "," + lateEmail);
    g["memo"] = json::value::object();
    g["memo"]["notes"] = json::value::string("Here's the report");
    const auto grant = client->send("POST", api("files/" + guid + "/permissions"), g.serialize(),
                                    {{"Authorization", owner.auth}}, "text/plain; charset=utf-8");
    ASSERT_EQ(grant.json().at("status").as_string(), "ok") << grant.body;

    // The recipient with a key is asked for at once; the one without an account is not yet.
    auto list = openNotifications(owner);
    // Only the early recipient has a public key when the grant is made, so there is one open
    // request; the late one joins as the second entry only after uploading keys.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.at(0).at("memo").at("email").as_string(), early.email);

    // The late recipient signs up without keys and uploads them on first log-in.
    User signedUp;
    ASSERT_NO_FATAL_FAILURE(signUpThenUploadKeys(lateEmail, signedUp));
    const User& late = signedUp;

    list = openNotifications(owner);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.at(1).at("memo").at("email").as_string(), lateEmail);
    EXPECT_EQ(list.at(1).at("memo").at("first_name").as_string(), "Late");
    EXPECT_EQ(list.at(1).at("memo").at("public_key").as_string(),
              ServerCrypto::base64Encode(vectors().recipientPublicKey));

    // Before the owner's client answers, the recipient cannot decrypt.
    auto r = send("POST", api("re_encrypt"), reEncryptBody(guid, vectors().capsule), late.auth);
    EXPECT_EQ(r.status, 403);

    answerKeyRequests(owner, list);
    EXPECT_EQ(openNotifications(owner).size(), 0u);

    // Both recipients use the same recipient key and the same proxy key, so each must get exactly
    // vectors().reEncrypted back.
    for (const User* recipient : {&early, &late}) {
        EXPECT_EQ(send("GET", api("files/" + guid), "", recipient->auth).status, 200);
        r = send("POST", api("re_encrypt"), reEncryptBody(guid, vectors().capsule), recipient->auth);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(ServerCrypto::base64Decode(r.json().at("header").as_string()), vectors().reEncrypted);
    }

    // The log names requests, never bodies or keys.
    const std::string log = logStream->str();
    EXPECT_NE(log.find("api POST /re_encrypt 200"), std::string::npos);
    EXPECT_EQ(log.find("digest:"), std::string::npos);
    // The part of the Authorization value after ':' is the API key itself, and it must not appear
    // anywhere in the log.
    EXPECT_EQ(log.find(owner.auth.substr(owner.auth.find(':') + 1)), std::string::npos);
}

// A request over the wire and the status it must get.
struct WireCase {
    // Label printed with each failing expectation, so a broken case can be told apart from the
    // others in the table.
    const char* what;
    std::string method;
    std::string url;
    std::string body;
    std::string auth;
    int status;
};

TEST_F(KeyServerHttpsTest, EveryAccessRuleIsEnforcedOverTheWire)
{
    const User owner = makeUser("owner", vectors().ownerPublicKey);
    const User friendUser = makeUser("friend", vectors().recipientPublicKey);
    const User stranger = makeUser("stranger", vectors().recipientPublicKey);
    const std::string guid = newGuid();
    registerFile(owner, guid, vectors().capsule);
    // A second file of the same owner, shared with nobody.
    const std::string otherGuid = newGuid();
    registerFile(owner, otherGuid, vectors().otherCapsule);
    ASSERT_EQ(send("POST", api("files/" + guid + "/permissions"), "{\"invitee_emails\": \"" + friendUser.email + "\"}",
                   owner.auth)
                  .status,
              200);
    // The friend is the only recipient granted so far, so the first open notification holds the
    // contact id the owner will answer.
    const auto cid = openNotifications(owner).at(0).at("memo").at("contact_id").as_number().to_int64();
    const std::string ownerContact = "users/" + std::to_string(owner.id) + "/contacts/" + std::to_string(cid);

    // Every case must fail with an "error" JSON body and a non-empty text. Status separates the
    // kinds of failure: a file or contact the caller cannot see gives 404, as for the stranger who
    // puts the owner's contact id under their own user path, while a visible resource used without
    // the right gives 403.
    const std::vector<WireCase> cases = {
        {"no proxy key yet", "POST", api("re_encrypt"), reEncryptBody(guid, vectors().capsule), friendUser.auth, 403},
        {"another user's file", "GET", api("files/" + guid), "", stranger.auth, 404},
        {"another user's file permissions", "GET", api("files/" + guid + "/permissions"), "", stranger.auth, 404},
        {"recipient lists permissions", "GET", api("files/" + guid + "/permissions"), "", friendUser.auth, 403},
        {"recipient grants", "POST", api("files/" + guid + "/permissions"),
         "{\"invitee_emails\": \"" + stranger.email + "\"}", friendUser.auth, 403},
        {"another user's contact", "PATCH", api(ownerContact), proxyKeyBody(), stranger.auth, 403},
        {"contact id of another owner", "PATCH",
         api("users/" + std::to_string(stranger.id) + "/contacts/" + std::to_string(cid)), proxyKeyBody(),
         stranger.auth, 404},
        {"another user's record", "PATCH", api("users/" + std::to_string(owner.id)), "{\"password\": \"x\"}",
         friendUser.auth, 403},
        {"another user's notifications", "GET",
         api("users/" + std::to_string(owner.id) + "/notifications?is_done=False"), "", friendUser.auth, 403},
        {"bad API key", "GET", api("users/" + std::to_string(owner.id) + "/notifications?is_done=False"), "",
         "ApiKey " + owner.email + ":not-the-key", 401},
        {"no API key", "POST", api("files"), "{}", "", 401},
        {"non-JSON body", "POST", api("files"), "GUID=abc", owner.auth, 400},
        {"unknown route", "GET", api("admin"), "", owner.auth, 404},
    };
    for (const auto& c : cases) {
        const auto r = send(c.method, c.url, c.body, c.auth);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_EQ(r.json().at("status").as_string(), "error") << c.what;
        EXPECT_FALSE(r.json().at("error").at("text").as_string().empty()) << c.what;
    }

    // Now that the proxy key is stored, the same friend request that failed with "no proxy key
    // yet" succeeds in the last case below, while the other three stay at 403.
    ASSERT_EQ(send("PATCH", api(ownerContact), proxyKeyBody(), owner.auth).status, 202);
    const std::vector<WireCase> reEncryptions = {
        {"stranger", "POST", api("re_encrypt"), reEncryptBody(guid, vectors().capsule), stranger.auth, 403},
        {"foreign capsule under the granted GUID", "POST", api("re_encrypt"),
         reEncryptBody(guid, vectors().otherCapsule), friendUser.auth, 403},
        {"file not granted", "POST", api("re_encrypt"), reEncryptBody(otherGuid, vectors().otherCapsule),
         friendUser.auth, 403},
        {"granted", "POST", api("re_encrypt"), reEncryptBody(guid, vectors().capsule), friendUser.auth, 200},
    };
    for (const auto& c : reEncryptions)
        EXPECT_EQ(send(c.method, c.url, c.body, c.auth).status, c.status) << c.what;
}

// Revoking must block re-encryption until the owner grants again, and the access log must list
// each attempt in order and be readable only by the owner.
TEST_F(KeyServerHttpsTest, RevocationHoldsAndTheAccessLogIsTheOwnersOverTheWire)
{
    const User owner = makeUser("revoking-owner", vectors().ownerPublicKey);
    const User reader = makeUser("reader", vectors().recipientPublicKey);
    const std::string guid = newGuid();
    registerFile(owner, guid, vectors().capsule);
    const std::string grantBody = "{\"invitee_emails\": \"" + reader.email + "\"}";
    ASSERT_EQ(send("POST", api("files/" + guid + "/permissions"), grantBody, owner.auth).status, 200);
    const auto cid = openNotifications(owner).at(0).at("memo").at("contact_id").as_number().to_int64();
    ASSERT_EQ(send("PATCH", api("users/" + std::to_string(owner.id) + "/contacts/" + std::to_string(cid)),
                   proxyKeyBody(), owner.auth)
                  .status,
              202);
    const auto open = [&] {
        return send("POST", api("re_encrypt"), reEncryptBody(guid, vectors().capsule), reader.auth);
    };
    // This first successful open becomes entry 0 of the access log checked below.
    ASSERT_EQ(open().status, 200);

    // Revocations are queued by the client like grants: plain text bodies.
    const auto revoke =
        client->send("POST", api("files/" + guid + "/revocations"), "{\"emails\": \"" + reader.email + "\"}",
                     {{"Authorization", owner.auth}}, "text/plain; charset=utf-8");
    ASSERT_EQ(revoke.json().at("status").as_string(), "ok") << revoke.body;
    // After the revocation the attempt fails with the revocation text and is logged as "revoked";
    // granting again is enough to reopen, with no new proxy-key upload.
    auto r = open();
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json().at("error").at("text").as_string(), "Access to this file was revoked by its owner");
    ASSERT_EQ(send("POST", api("files/" + guid + "/permissions"), grantBody, owner.auth).status, 200);
    EXPECT_EQ(open().status, 200);

    r = send("GET", api("files/" + guid + "/access_log"), "", owner.auth);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto log = r.json().at("objects");
    // The three entries match the three attempts in order: opened, revoked, opened. The reader is
    // refused with 403 because they know the file, and a stranger gets 404.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.at(0).at("outcome").as_string(), "opened");
    EXPECT_EQ(log.at(1).at("outcome").as_string(), "revoked");
    EXPECT_EQ(log.at(2).at("outcome").as_string(), "opened");
    EXPECT_EQ(log.at(1).at("email").as_string(), reader.email);
    EXPECT_EQ(send("GET", api("files/" + guid + "/access_log"), "", reader.auth).status, 403);
    const User stranger = makeUser("log-stranger", vectors().recipientPublicKey);
    EXPECT_EQ(send("GET", api("files/" + guid + "/access_log"), "", stranger.auth).status, 404);
}

// Six re-encryptions of the same capsule run at once, and each must return the same exact bytes.
TEST_F(KeyServerHttpsTest, ConcurrentReEncryptionsAllGetTheRightAnswer)
{
    const User owner = makeUser("busy-owner", vectors().ownerPublicKey);
    const User recipient = makeUser("busy-recipient", vectors().recipientPublicKey);
    const std::string guid = newGuid();
    registerFile(owner, guid, vectors().capsule);
    ASSERT_EQ(send("POST", api("files/" + guid + "/permissions"), "{\"invitee_emails\": \"" + recipient.email + "\"}",
                   owner.auth)
                  .status,
              200);
    const auto cid = openNotifications(owner).at(0).at("memo").at("contact_id").as_number().to_int64();
    ASSERT_EQ(send("PATCH", api("users/" + std::to_string(owner.id) + "/contacts/" + std::to_string(cid)),
                   proxyKeyBody(), owner.auth)
                  .status,
              202);

    // Requests run on the listener's pool threads, each with its own pairing context.
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < 6; ++i)
        results.push_back(std::async(std::launch::async, [&] {
            const auto r = send("POST", api("re_encrypt"), reEncryptBody(guid, vectors().capsule), recipient.auth);
            // A failed request returns "status N" instead of bytes, so a mismatch shows which
            // status came back.
            return r.status == 200 ? *ServerCrypto::base64Decode(r.json().at("header").as_string())
                                   : "status " + std::to_string(r.status);
        }));
    for (auto& r : results)
        EXPECT_EQ(r.get(), vectors().reEncrypted);
}

TEST_F(KeyServerHttpsTest, OversizedBodyIsRefusedAndTheServerGoesOn)
{
    const User u = makeUser("big", vectors().ownerPublicKey);
    // A body ten bytes over RequestHandler::maxBodySize must get 413, and the app/versions request
    // after it shows the server is still serving.
    const auto r = send("POST", api("files"), std::string(RequestHandler::maxBodySize + 10, 'x'), u.auth);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(send("GET", api("app/versions")).status, 200);
}

TEST_F(KeyServerHttpsTest, PortalAndDownloadHostAnswer)
{
    EXPECT_EQ(send("GET", portal("product/")).status, 200);
    EXPECT_EQ(send("GET", portal("client/signup")).status, 200);
    // The installer is written into the installers folder under the init directory before it is
    // fetched; the encoded "../" path and the direct keyserver.db name must both give 404.
    std::ofstream(*dir / "installers" / "VelmoraInstaller.exe") << "MZ installer bytes";
    const std::string download = server->configuration().download.httpsUrl();
    const auto r = send("GET", download + "VelmoraInstaller.exe");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "MZ installer bytes");
    EXPECT_EQ(send("GET", download + "..%2Fkeyserver.ini").status, 404);
    EXPECT_EQ(send("GET", download + "keyserver.db").status, 404);
}

TEST_F(KeyServerHttpsTest, EverySiteAnswersItsHealthCheck)
{
    // Each site must answer GET healthz with exactly "ok\n" and must not answer POST to it with
    // 200.
    const std::string sites[] = {api(""), portal(""), server->configuration().download.httpsUrl()};
    for (const auto& site : sites) {
        const auto r = send("GET", site + "healthz");
        EXPECT_EQ(r.status, 200) << site;
        EXPECT_EQ(r.body, "ok\n") << site;
        EXPECT_EQ(send("POST", site + "healthz").status == 200, false) << site;
    }
}
