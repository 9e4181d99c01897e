// RestApi against the real key server over HTTPS on loopback.
// GoogleTest first: cpprestsdk defines a macro U that its templates would otherwise meet.
#include <gtest/gtest.h>

#include "api/ContactPins.h"
#include "api/FileActions.h"
#include "api/Notifications.h"
#include "api/UserAccountKeys.h"
#include "api/RestApi.h"
#include "container/FileHeader.h"
#include "container/PayloadCipher.h"
#include "container/ShareableFile.h"
#include "pre/Aes.h"
#include "pre/Digest.h"
#include "pre/PublicKey.h"
#include "pre/UserAccount.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/FileContents.h"
#include "tests/support/KeyServerProcess.h"
#include "tests/support/OffSubgroupKey.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestStorage.h"
#include "pre/TextEncoding.h"

#include <QFile>

#include <atomic>
#include <mutex>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using web::json::value;

namespace {

std::string uniqueEmail(const std::string& who)
{
    static std::atomic<int> counter{0};
    return who + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + "@example.org";
}

// One installation of the client: its own queue database and account.
struct Client {
    // `queuePath` empty: a queue of its own.
    explicit Client(const KeyServerProcess& server, const std::string& queuePath = "")
    {
        auto options = testOptions(server.apiUrl(), server.portalUrl(), server.caFile(),
                                   queuePath.empty() ? own.file("delayedRequests") : queuePath);
        api = std::make_unique<RestApi>(&account, options);
        log.bind(*api);
    }

    void signUp(const std::string& first, const std::string& last, const std::string& email,
                const std::string& password)
    {
        const std::size_t before = log.signUps().size();
        api->SignUp(first, last, email, password);
        ASSERT_TRUE(log.waitForSignUps(before + 1));
        ASSERT_TRUE(log.signUps().back().first) << log.signUps().back().second;
    }

    CallbackLog::Outcome logIn(const std::string& email, const std::string& password)
    {
        const std::size_t before = log.authentications().size();
        api->Authenticate(email, password);
        if (!log.waitForAuthentications(before + 1))
            return {false, "no outcome"};
        return log.authentications().back();
    }

    TempDir own;
    UserAccount account;
    CallbackLog log;
    std::unique_ptr<RestApi> api;
};

// Creates an account that has no key material yet (as the portal's sign-up form does).
void signUpWithoutKeys(const KeyServerProcess& server, const std::string& email, const std::string& password)
{
    HttpExchange http(HttpExchange::Settings{30s, server.caFile()});
    value body = value::object();
    body[U("first_name")] = value::string(U("No"));
    body[U("last_name")] = value::string(U("Keys"));
    body[U("email")] = value::string(utility::conversions::to_string_t(email));
    body[U("password")] = value::string(utility::conversions::to_string_t(deriveKeyText(password, email, 50000)));
    const auto response = http.send(server.portalUrl() + "client/signup", web::http::methods::POST, nullptr, &body,
                                    std::nullopt, pplx::cancellation_token::none())
                              .get();
    ASSERT_LT(response.status_code(), 300) << response.extract_utf8string(true).get();
}

// Gives `account` a fresh key pair, as a first sign-in does, without a server.
void openFreshKeys(UserAccount& account, std::int64_t userId, const std::string& login)
{
    value reply = value::object();
    reply[U("public_key_required")] = value::boolean(true);
    reply[U("api_key")] = value::string(U("unused"));
    reply[U("user_id")] = value::number(static_cast<int64_t>(userId));
    account.openKeys(reply, login, "password of " + login);
}

// Replaces the public key of an account on the server, as a client of that account would.
void replacePublicKey(const KeyServerProcess& server, const std::string& email, const std::string& password,
                      const std::string& publicKey)
{
    HttpExchange http(HttpExchange::Settings{30s, server.caFile()});
    value login = value::object();
    login[U("username")] = value::string(utility::conversions::to_string_t(email));
    login[U("password")] = value::string(utility::conversions::to_string_t(deriveKeyText(password, email, 50000)));
    const auto reply = http.send(server.apiUrl() + "users/authenticate", web::http::methods::POST, nullptr, &login,
                                 std::nullopt, pplx::cancellation_token::none())
                           .get()
                           .extract_json()
                           .get();
    web::http::http_headers headers;
    headers.add(web::http::header_names::authorization,
                utility::conversions::to_string_t("ApiKey " + email + ":") + reply.at(U("api_key")).as_string());
    value keys = value::object();
    keys[U("main_public_key")] = value::string(utility::conversions::to_string_t(base64Encode(publicKey)));
    // A new public key needs the current password too.
    keys[U("current_password")] = login[U("password")];
    const auto response =
        http.send(server.apiUrl() + "users/" + std::to_string(reply.at(U("user_id")).as_number().to_int64()),
                  web::http::methods::PATCH, &headers, &keys, std::nullopt, pplx::cancellation_token::none())
            .get();
    ASSERT_EQ(response.status_code(), 200) << response.extract_utf8string(true).get();
}

} // namespace

class KeyServerClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<KeyServerProcess>(); }
    static void TearDownTestSuite() { server.reset(); }

    static std::unique_ptr<KeyServerProcess> server;
};

std::unique_ptr<KeyServerProcess> KeyServerClient::server;

TEST_F(KeyServerClient, FirstLogInStoresNewKeysThatTheNextLogInOpens)
{
    const std::string email = uniqueEmail("first");
    signUpWithoutKeys(*server, email, "pw one");

    Client first(*server);
    ASSERT_EQ(first.logIn(email, "pw one"), CallbackLog::Outcome(true, ""));
    EXPECT_TRUE(first.api->IsLoggedIn());
    ASSERT_TRUE(first.account.hasKeys());

    Client second(*server);
    ASSERT_EQ(second.logIn(email, "pw one"), CallbackLog::Outcome(true, ""));
    EXPECT_EQ(second.account.publicKey()->toBytes(), first.account.publicKey()->toBytes());
    EXPECT_EQ(second.account.masterKey(), first.account.masterKey());
    EXPECT_EQ(second.account.userId(), first.account.userId());

    Client wrong(*server);
    const auto refused = wrong.logIn(email, "pw two");
    EXPECT_FALSE(refused.first);
    EXPECT_FALSE(refused.second.empty());
    EXPECT_FALSE(wrong.api->IsLoggedIn());
}

TEST_F(KeyServerClient, SignUpKeysAreOpenedAtLogInAndPasswordChangeIsConfirmed)
{
    const std::string email = uniqueEmail("change");
    Client owner(*server);
    owner.signUp("Ann", "Lee", email, "old password");
    const std::string publicKey = owner.account.publicKey()->toBytes();
    ASSERT_EQ(owner.logIn(email, "old password"), CallbackLog::Outcome(true, ""));
    EXPECT_EQ(owner.account.publicKey()->toBytes(), publicKey);

    EXPECT_TRUE(owner.api->CheckPassword("old password"));
    EXPECT_FALSE(owner.api->CheckPassword("new password"));
    Client otherDevice(*server);
    ASSERT_TRUE(otherDevice.logIn(email, "old password").first);
    owner.api->ChangePassword("new password", "old password");
    ASSERT_FALSE(owner.log.messages().empty());
    EXPECT_EQ(owner.log.messages().back(), "Password was changed successfully");
    EXPECT_TRUE(owner.api->CheckPassword("new password"));
    EXPECT_FALSE(owner.api->CheckPassword("old password"));
    // The key material kept for offline sign-in follows the change at once: the new password
    // opens it, the old one no longer does.
    const auto kept = owner.api->Kept().find(email, owner.api->Urls().apiBase());
    ASSERT_TRUE(kept);
    UserAccount offline;
    ASSERT_NO_THROW(offline.openKeptKeys(*kept, email, UserAccount::passwordKeyFor("new password", *kept)));
    EXPECT_EQ(offline.publicKey()->toBytes(), publicKey);
    UserAccount stale;
    EXPECT_THROW(stale.openKeptKeys(*kept, email, UserAccount::passwordKeyFor("old password", *kept)),
                 UserAccount::WrongPassword);
    // The change ended the other device's session: its queued request waits for a new log-in.
    otherDevice.api->RegisterFile("f.velm", "/tmp", "AAAAAAAAAAAA", "hash");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(otherDevice.api->Queue().pending().size(), 1u);

    Client later(*server);
    ASSERT_EQ(later.logIn(email, "new password"), CallbackLog::Outcome(true, ""));
    EXPECT_EQ(later.account.publicKey()->toBytes(), publicKey);
    EXPECT_EQ(later.account.masterKey(), owner.account.masterKey());
}

TEST_F(KeyServerClient, OwnerSharesAFileAndTheRecipientDecryptsIt)
{
    const std::string ownerEmail = uniqueEmail("owner");
    const std::string recipientEmail = uniqueEmail("recipient");
    Client owner(*server);
    Client recipient(*server);
    owner.signUp("Olga", "Owner", ownerEmail, "owner pw");
    recipient.signUp("Rita", "Reader", recipientEmail, "recipient pw");
    ASSERT_TRUE(owner.logIn(ownerEmail, "owner pw").first);
    ASSERT_TRUE(recipient.logIn(recipientEmail, "recipient pw").first);

    TempDir files;
    std::string plain;
    for (int i = 0; i < 10000; ++i)
        plain.push_back(static_cast<char>(i * 7));
    writeFile(files.file("report.bin"), plain);
    ShareableFile original(&owner.account, files.file("report.bin"), nullptr);
    ASSERT_TRUE(original.encrypt()) << original.lastError();
    owner.api->RegisterFile(&original);
    // One address of the grant is not valid: the others are granted and the user is told.
    owner.api->GrantAccess(original.portalId(), {recipientEmail, "rita"}, "It's the report");
    ASSERT_TRUE(owner.log.waitForMessages(1));
    EXPECT_EQ(owner.log.messages()[0],
              "You just authorized \"" + recipientEmail +
                  "\" to decrypt your file. The encrypted file should be shared with "
                  "these recipients separately via your preferred way. Can open it once your Velmora has made their "
                  "key: " +
                  recipientEmail + " (it does so while it runs; you are told when).");
    ASSERT_TRUE(owner.log.waitFor([](const CallbackLog& l) { return !l.errors().empty(); }));
    ASSERT_EQ(owner.log.errors().size(), 1u);
    EXPECT_EQ(owner.log.errors()[0], "Access was not granted to: rita (not valid e-mail addresses)");
    EXPECT_TRUE(owner.api->Queue().pending().empty());
    EXPECT_TRUE(owner.api->Queue().failed().empty());
    // A grant with no valid address at all is kept as failed, with the server's reason, and
    // never sent again.
    owner.api->GrantAccess(original.portalId(), {"rita", "bob at example"}, "");
    ASSERT_TRUE(owner.log.waitFor([](const CallbackLog& l) { return l.errors().size() == 2; }));
    EXPECT_EQ(owner.log.errors()[1],
              "Access to your file was not granted to rita,bob at example: No valid e-mail "
              "address to grant access to: rita, bob at example");
    EXPECT_TRUE(owner.api->Queue().pending().empty());
    ASSERT_EQ(owner.api->Queue().failed().size(), 1u);

    // Before the owner's client has uploaded a re-encryption key the server refuses.
    const std::string velm = original.encryptedPath();
    {
        ShareableFile early(&recipient.account, velm, nullptr);
        try {
            recipient.api->ReEncrypt(early.header());
            ADD_FAILURE() << "re-encrypted before the key was made";
        } catch (const FileAccessService::Refused& refused) {
            EXPECT_NE(std::string(refused.what()).find("asking the owner to start Velmora helps"), std::string::npos)
                << refused.what();
        }
        EXPECT_TRUE(recipient.log.errors().empty());
    }

    {
        Notifications poller(owner.api.get(), &owner.account);
        poller.setPollInterval(200ms);
        poller.Start();
        ASSERT_TRUE(owner.log.waitForMessages(2));
    }
    EXPECT_EQ(owner.log.messages()[1],
              "Rita Reader(" + recipientEmail +
                  ") was added to your circle of trust and can now open the files you shared with them");
    EXPECT_TRUE(owner.api->GetNotifications().empty()) << "the notification was marked done";

    ::unlink(files.file("report.bin").c_str());
    ShareableFile shared(&recipient.account, velm, nullptr);
    ASSERT_TRUE(shared.decrypt(*recipient.api)) << shared.lastError();
    EXPECT_EQ(readFile(files.file("report.bin")), plain);
    EXPECT_TRUE(recipient.log.errors().empty());
}

TEST_F(KeyServerClient, ASessionLastsPastManyLogInsUntilItSignsOut)
{
    const std::string email = uniqueEmail("long");
    Client tray(*server);
    tray.signUp("Tia", "Tray", email, "pw");
    ASSERT_TRUE(tray.logIn(email, "pw").first);
    // Every password check and every other device logs in anew.
    Client cli(*server);
    for (int i = 0; i < 22; ++i)
        ASSERT_TRUE(cli.api->CheckPassword("pw") || cli.logIn(email, "pw").first) << i;
    tray.api->RegisterFile("long.velm", "/tmp", "TG9uZ0xvbmdM", "hash");
    ASSERT_TRUE(tray.log.waitFor([&](const CallbackLog&) { return tray.api->Queue().pending().empty(); }))
        << "the first session's key still works";

    EXPECT_TRUE(tray.api->SignOut());
    EXPECT_FALSE(tray.api->IsLoggedIn());
    EXPECT_FALSE(tray.api->SignOut()) << "nothing left to sign out";
    // Another session of the account is not affected.
    ASSERT_TRUE(cli.logIn(email, "pw").first);
    cli.api->RegisterFile("other.velm", "/tmp", "T3RoZXJPdGhl", "hash");
    ASSERT_TRUE(cli.log.waitFor([&](const CallbackLog&) { return cli.api->Queue().pending().empty(); }));
}

TEST_F(KeyServerClient, QueuedRowsSurviveARestartAndAreSentWhenTheServerIsBack)
{
    KeyServerProcess ownServer;
    TempDir installation;
    const std::string queuePath = installation.file("delayedRequests");
    const std::string ownerEmail = uniqueEmail("restart");
    const std::string recipientEmail = uniqueEmail("later");
    {
        Client recipient(ownServer);
        recipient.signUp("Lou", "Later", recipientEmail, "pw");
    }
    std::string guid;
    {
        Client owner(ownServer, queuePath);
        owner.signUp("Rae", "Start", ownerEmail, "pw");
        ASSERT_TRUE(owner.logIn(ownerEmail, "pw").first);
        ownServer.stop();

        TempDir files;
        writeFile(files.file("notes.txt"), "queued while the server was away");
        ShareableFile file(&owner.account, files.file("notes.txt"), nullptr);
        guid = file.portalId();
        owner.api->RegisterFile(&file);
        owner.api->GrantAccess(guid, {recipientEmail}, "Don't lose it");
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(owner.api->Queue().pending().size(), 2u);
        EXPECT_TRUE(owner.log.messages().empty());
    }
    ownServer.start();
    Client next(ownServer, queuePath);
    ASSERT_EQ(next.api->Queue().pending().size(), 2u) << "rows survive the end of the client";
    ASSERT_TRUE(next.logIn(ownerEmail, "pw").first);
    ASSERT_TRUE(next.log.waitForMessages(1));
    EXPECT_NE(next.log.messages()[0].find(recipientEmail), std::string::npos);
    EXPECT_TRUE(next.api->Queue().pending().empty());
    EXPECT_TRUE(next.api->FileExists(next.api->Urls().filesUrl() + "/" + guid + "/permissions"));
}

TEST_F(KeyServerClient, RevocationsQueuedOfflineGoOutInTheOrderTheyWereMade)
{
    KeyServerProcess ownServer;
    const std::string ownerEmail = uniqueEmail("revoker");
    const std::string firstEmail = uniqueEmail("first");
    const std::string secondEmail = uniqueEmail("second");
    for (const auto& email : {firstEmail, secondEmail}) {
        Client recipient(ownServer);
        recipient.signUp("Rec", "Ipient", email, "pw");
    }
    Client owner(ownServer);
    owner.signUp("Rae", "Voke", ownerEmail, "pw");
    ASSERT_TRUE(owner.logIn(ownerEmail, "pw").first);
    ownServer.stop();

    // Made while the server is away: a grant queued before its file's registration, a
    // revocation of one file's grant, and the revocation of a whole contact. The contact
    // revocation must not overtake the grant that waits for the registration.
    TempDir files;
    writeFile(files.file("plan.txt"), "revoked while the server was away");
    ShareableFile file(&owner.account, files.file("plan.txt"), nullptr);
    ASSERT_TRUE(file.encrypt()) << file.lastError();
    const std::string guid = file.portalId();
    owner.api->GrantAccessUntil(guid, {firstEmail, secondEmail}, "", "2099-01-01T00:00:00Z");
    owner.api->RegisterFile(&file);
    owner.api->RevokeAccess(guid, {firstEmail});
    owner.api->RevokeContact(secondEmail);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(owner.api->Queue().pending().size(), 4u);
    EXPECT_THROW(owner.api->GetFileAccess(guid), std::runtime_error) << "the server is away";

    ownServer.start();
    ASSERT_TRUE(owner.log.waitFor([&](const CallbackLog&) { return owner.api->Queue().pending().empty(); }));
    EXPECT_TRUE(owner.api->Queue().failed().empty());
    ASSERT_TRUE(owner.log.waitForMessages(2));
    EXPECT_EQ(owner.log.messages()[1],
              "You revoked the access of \"" + firstEmail +
                  "\" to your file: they can no longer decrypt it. A copy they already decrypted stays with them.");
    const FileAccessReport report = owner.api->GetFileAccess(guid);
    EXPECT_TRUE(report.grantees.empty()) << "both recipients were revoked, in order, after the grant";
    EXPECT_TRUE(report.log.empty());

    // Granted again, the list shows the grant with its expiry.
    owner.api->GrantAccessUntil(guid, {firstEmail}, "", "2099-01-01T00:00:00Z");
    ASSERT_TRUE(owner.log.waitFor([&](const CallbackLog&) { return owner.api->Queue().pending().empty(); }));
    const FileAccessReport again = owner.api->GetFileAccess(guid);
    ASSERT_EQ(again.grantees.size(), 1u);
    EXPECT_EQ(again.grantees[0].email, firstEmail);
    EXPECT_EQ(again.grantees[0].expires, "2099-01-01T00:00:00Z");
    EXPECT_FALSE(again.grantees[0].expired);
    EXPECT_EQ(again.grantees[0].lastOpened, "");
}

// The owner encrypts while the server is away; a stranger reads the file id and capsule from
// the file's header and registers the file first. The owner's queued registration carries the
// proof that the owner made the capsule, so when it goes out it takes the file back: the
// owner's grant follows, the recipient opens the file, and the opening is in the owner's log.
TEST_F(KeyServerClient, AStrangerWhoRegistersAFileFirstLosesItToTheOwnersQueuedRegistration)
{
    KeyServerProcess ownServer;
    TempDir installation;
    const std::string queuePath = installation.file("delayedRequests");
    const std::string ownerEmail = uniqueEmail("maker");
    const std::string recipientEmail = uniqueEmail("reader");
    const std::string strangerEmail = uniqueEmail("stranger");
    Client recipient(ownServer);
    recipient.signUp("Rex", "Reader", recipientEmail, "pw");
    ASSERT_TRUE(recipient.logIn(recipientEmail, "pw").first);
    Client stranger(ownServer);
    stranger.signUp("Sly", "Stranger", strangerEmail, "pw");
    ASSERT_TRUE(stranger.logIn(strangerEmail, "pw").first);

    TempDir files;
    const std::string plain = "made by the owner, registered by a stranger first";
    writeFile(files.file("minutes.txt"), plain);
    std::string velm;
    std::string guid;
    {
        Client owner(ownServer, queuePath);
        owner.signUp("Mia", "Maker", ownerEmail, "pw");
        ASSERT_TRUE(owner.logIn(ownerEmail, "pw").first);
        ownServer.stop();
        ShareableFile file(&owner.account, files.file("minutes.txt"), nullptr);
        ASSERT_TRUE(file.encrypt()) << file.lastError();
        velm = file.encryptedPath();
        guid = file.portalId();
        owner.api->RegisterFile(&file);
        owner.api->GrantAccess(guid, {recipientEmail}, "");
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(owner.api->Queue().pending().size(), 2u);
    }
    ownServer.start();

    // All the stranger needs is in the header: no proof can be made from it.
    const FileHeader header = FileHeader::parseFields(readFile(velm).substr(0, FileHeader::Size));
    stranger.api->RegisterFile("minutes.txt.velm", "/tmp", header.fileIdText(), header.keyHash());
    ASSERT_TRUE(stranger.log.waitFor([&](const CallbackLog&) { return stranger.api->Queue().pending().empty(); }));
    ASSERT_TRUE(stranger.api->Queue().failed().empty()) << "the stranger's registration was accepted";
    ASSERT_TRUE(stranger.api->FileExists(stranger.api->Urls().filesUrl() + "/" + guid + "/permissions"));
    EXPECT_THROW(recipient.api->ReEncrypt(header), FileAccessService::Refused)
        << "an opening while the stranger holds the file";
    ASSERT_EQ(stranger.api->GetFileAccess(guid).log.size(), 1u) << "the stranger reads who tried to open the file";

    Client owner(ownServer, queuePath);
    ASSERT_TRUE(owner.logIn(ownerEmail, "pw").first);
    ASSERT_TRUE(owner.log.waitFor([&](const CallbackLog&) { return owner.api->Queue().pending().empty(); }))
        << "the registration and the grant behind it went out";
    EXPECT_TRUE(owner.api->Queue().failed().empty());
    ASSERT_TRUE(owner.log.waitForMessages(1));
    EXPECT_NE(owner.log.messages()[0].find(recipientEmail), std::string::npos);
    EXPECT_TRUE(owner.api->FileExists(owner.api->Urls().filesUrl() + "/" + guid + "/permissions"));
    EXPECT_FALSE(stranger.api->FileExists(stranger.api->Urls().filesUrl() + "/" + guid + "/permissions"));
    EXPECT_TRUE(stranger.api->GetFileAccess(guid).log.empty()) << "the file is no longer the stranger's";
    EXPECT_TRUE(owner.api->GetFileAccess(guid).log.empty()) << "the stranger's log went with its registration";

    {
        Notifications poller(owner.api.get(), &owner.account);
        poller.setPollInterval(200ms);
        poller.Start();
        ASSERT_TRUE(owner.log.waitForMessages(2));
    }
    ::unlink(files.file("minutes.txt").c_str());
    ShareableFile shared(&recipient.account, velm, nullptr);
    ASSERT_TRUE(shared.decrypt(*recipient.api)) << shared.lastError();
    EXPECT_EQ(readFile(files.file("minutes.txt")), plain);
    const FileAccessReport report = owner.api->GetFileAccess(guid);
    ASSERT_EQ(report.log.size(), 1u);
    EXPECT_EQ(report.log[0].email, recipientEmail);
    EXPECT_EQ(report.log[0].outcome, "opened");
}

TEST_F(KeyServerClient, QueuedRowsGoOutOnlyUnderTheAccountThatQueuedThem)
{
    KeyServerProcess ownServer;
    TempDir installation;
    const std::string queuePath = installation.file("delayedRequests");
    const std::string alice = uniqueEmail("alice");
    const std::string bob = uniqueEmail("bob");
    {
        Client setup(ownServer);
        setup.signUp("Alice", "First", alice, "alice pw");
        setup.signUp("Bob", "Second", bob, "bob pw");
    }
    TempDir files;
    std::string aliceGuid;
    {
        Client a(ownServer, queuePath);
        ASSERT_TRUE(a.logIn(alice, "alice pw").first);
        ownServer.stop();
        writeFile(files.file("alice.txt"), "Alice's notes");
        ShareableFile file(&a.account, files.file("alice.txt"), nullptr);
        aliceGuid = file.portalId();
        a.api->RegisterFile(&file);
        ASSERT_EQ(a.api->Queue().pending().size(), 1u);
    }
    ownServer.start();
    std::string bobGuid;
    {
        Client b(ownServer, queuePath);
        ASSERT_TRUE(b.logIn(bob, "bob pw").first);
        writeFile(files.file("bob.txt"), "Bob's notes");
        ShareableFile file(&b.account, files.file("bob.txt"), nullptr);
        bobGuid = file.portalId();
        b.api->RegisterFile(&file);
        const auto bobsRowSent = [&] {
            const auto rows = b.api->Queue().pending();
            return rows.size() == 1 && rows[0].body.find(aliceGuid) != std::string::npos;
        };
        for (int i = 0; i < 300 && !bobsRowSent(); ++i)
            std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(bobsRowSent()) << "Bob's row goes out, Alice's stays";
        EXPECT_NE(b.api->Queue().pending()[0].accountId, b.account.userId());
        EXPECT_TRUE(b.api->FileExists(b.api->Urls().filesUrl() + "/" + bobGuid + "/permissions"));
        EXPECT_FALSE(b.api->FileExists(b.api->Urls().filesUrl() + "/" + aliceGuid + "/permissions"))
            << "Alice's file was not registered under Bob";
    }
    Client a(ownServer, queuePath);
    ASSERT_TRUE(a.logIn(alice, "alice pw").first);
    for (int i = 0; i < 300 && !a.api->Queue().pending().empty(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(a.api->Queue().pending().empty()) << "Alice's row goes out under Alice";
    EXPECT_TRUE(a.api->FileExists(a.api->Urls().filesUrl() + "/" + aliceGuid + "/permissions"));
}

// Two devices of one owner: a grant or revocation that waited in one device's queue while
// the other device changed the same recipient's access later is superseded when it is sent:
// the later change stands, the queue keeps the row with the server's reason and the owner
// is told.
TEST_F(KeyServerClient, AnOlderQueuedChangeDoesNotUndoALaterOneFromAnotherDevice)
{
    struct Order {
        const char* name;
        bool queuedGrant; // device A queues a grant (else a revocation); B then does the opposite
    };
    for (const Order order :
         {Order{"grant queued, revocation online", true}, Order{"revocation queued, grant online", false}}) {
        SCOPED_TRACE(order.name);
        KeyServerProcess ownServer;
        TempDir deviceA;
        const std::string queueA = deviceA.file("delayedRequests");
        const std::string owner = uniqueEmail("two-devices");
        const std::string recipient = uniqueEmail("two-devices-recipient");
        {
            Client setup(ownServer);
            setup.signUp("Olga", "Owner", owner, "owner pw");
            setup.signUp("Rita", "Reader", recipient, "reader pw");
        }
        TempDir files;
        writeFile(files.file("shared.txt"), "shared");
        std::string guid;
        {
            Client a(ownServer, queueA);
            ASSERT_TRUE(a.logIn(owner, "owner pw").first);
            ShareableFile file(&a.account, files.file("shared.txt"), nullptr);
            ASSERT_TRUE(file.encrypt());
            guid = file.portalId();
            a.api->RegisterFile(&file);
            if (!order.queuedGrant)
                a.api->GrantAccess(guid, {recipient}, "");
            for (int i = 0; i < 300 && !a.api->Queue().pending().empty(); ++i)
                std::this_thread::sleep_for(100ms);
            ASSERT_TRUE(a.api->Queue().pending().empty());

            // Device A loses the server and queues its change.
            ownServer.stop();
            if (order.queuedGrant)
                a.api->GrantAccess(guid, {recipient}, "");
            else
                a.api->RevokeAccess(guid, {recipient});
            ASSERT_EQ(a.api->Queue().pending().size(), 1u);
        }
        std::this_thread::sleep_for(20ms); // B's change is made later than A's, by the clocks' reckoning
        ownServer.start();
        {
            Client b(ownServer);
            ASSERT_TRUE(b.logIn(owner, "owner pw").first);
            if (order.queuedGrant)
                b.api->RevokeAccess(guid, {recipient});
            else
                b.api->GrantAccess(guid, {recipient}, "");
            for (int i = 0; i < 300 && !b.api->Queue().pending().empty(); ++i)
                std::this_thread::sleep_for(100ms);
            ASSERT_TRUE(b.api->Queue().pending().empty());
        }
        Client a(ownServer, queueA);
        ASSERT_TRUE(a.logIn(owner, "owner pw").first);
        for (int i = 0; i < 300 && a.api->Queue().failed().empty(); ++i)
            std::this_thread::sleep_for(100ms);
        ASSERT_EQ(a.api->Queue().failed().size(), 1u) << "the queued change is kept, not sent again";
        EXPECT_EQ(a.api->Queue().failed()[0].failure.rfind("Superseded: ", 0), 0u)
            << a.api->Queue().failed()[0].failure;
        EXPECT_TRUE(a.api->Queue().pending().empty());
        for (int i = 0; i < 100 && a.log.errors().empty(); ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_FALSE(a.log.errors().empty());
        EXPECT_NE(a.log.errors().back().find("Superseded"), std::string::npos) << a.log.errors().back();

        const FileAccessReport report = a.api->GetFileAccess(guid);
        if (order.queuedGrant)
            EXPECT_TRUE(report.grantees.empty()) << "the later revocation stands";
        else
            ASSERT_EQ(report.grantees.size(), 1u) << "the later grant stands";
    }
}

// The owner's client pins the recipient's key with the first re-encryption key. When the
// server then names another key for that address, no key is made and the notification stays
// open until the owner accepts the change; afterwards the key is made for the new key.
TEST_F(KeyServerClient, AChangedContactKeyGetsNoReEncryptionKeyUntilAccepted)
{
    TempDir home;
    ScopedEnvironment environment;
    environment.set("VELMORA_HOME", home.file(""));
    const std::string ownerEmail = uniqueEmail("pinning-owner");
    const std::string recipientEmail = uniqueEmail("pinning-recipient");
    Client owner(*server);
    Client recipient(*server);
    owner.signUp("Pia", "Owner", ownerEmail, "owner pw");
    recipient.signUp("Rob", "Reader", recipientEmail, "recipient pw");
    ASSERT_TRUE(owner.logIn(ownerEmail, "owner pw").first);
    ASSERT_TRUE(recipient.logIn(recipientEmail, "recipient pw").first);

    TempDir files;
    writeFile(files.file("first.txt"), "first");
    ShareableFile first(&owner.account, files.file("first.txt"), nullptr);
    ASSERT_TRUE(first.encrypt());
    owner.api->RegisterFile(&first);
    owner.api->GrantAccess(first.portalId(), {recipientEmail}, "");
    ASSERT_TRUE(owner.log.waitForMessages(1));

    std::mutex mutex;
    std::vector<std::vector<std::string>> changes;
    Notifications poller(owner.api.get(), &owner.account);
    poller.onContactKeyChanged = [&](const std::string& address, const std::string& pinned,
                                     const std::string& offered) {
        std::lock_guard<std::mutex> lock(mutex);
        changes.push_back({address, pinned, offered});
    };
    poller.setPollInterval(100ms);
    poller.Start();
    ASSERT_TRUE(owner.log.waitForMessages(2)) << "the first key is made and pinned";
    const std::string pinned = ContactPins::fingerprint(recipient.account.publicKey()->toBytes());
    ASSERT_EQ(poller.contactPins().entries(poller.pinOwner()).size(), 1u);
    EXPECT_EQ(poller.contactPins().entries(poller.pinOwner())[0].pinned, pinned);

    // The server (or whoever controls it) names another key for the recipient.
    UserAccount other;
    openFreshKeys(other, 9, "other@example.org");
    const std::string newKey = other.publicKey()->toBytes();
    replacePublicKey(*server, recipientEmail, "recipient pw", newKey);

    const auto changeSeen = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !changes.empty();
    };
    for (int i = 0; i < 300 && !changeSeen(); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(changeSeen());
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(changes[0], (std::vector<std::string>{recipientEmail, pinned, ContactPins::fingerprint(newKey)}));
    }
    // Several polls later: still no key, the notification still open, one report only.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(owner.api->GetNotifications().size(), 1u);
    EXPECT_EQ(owner.log.messages().size(), 2u);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(changes.size(), 1u);
    }
    EXPECT_EQ(poller.contactPins().entries(poller.pinOwner())[0].offered, ContactPins::fingerprint(newKey));

    EXPECT_FALSE(poller.acceptContactKey("someone-else@example.org"));
    ASSERT_TRUE(poller.acceptContactKey(recipientEmail));
    ASSERT_TRUE(owner.log.waitForMessages(3)) << "the key for the accepted key is made";
    EXPECT_EQ(poller.contactPins().entries(poller.pinOwner())[0].pinned, ContactPins::fingerprint(newKey));
    EXPECT_TRUE(poller.contactPins().entries(poller.pinOwner())[0].offered.empty());
    for (int i = 0; i < 100 && !owner.api->GetNotifications().empty(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(owner.api->GetNotifications().empty());
}

// A server that renames a pinned contact's row to another spelling of the same address
// (letter case, a full-width letter) and gives it another key meets the pin: the owner is told
// the key changed and no re-encryption key is made for the new key.
TEST_F(KeyServerClient, AnotherSpellingOfAPinnedAddressIsTheSameContact)
{
    TempDir home;
    ScopedEnvironment environment;
    environment.set("VELMORA_HOME", home.file(""));
    const std::string ownerEmail = uniqueEmail("spelling-owner");
    const std::string recipientEmail = uniqueEmail("spelling-recipient");
    Client owner(*server);
    Client recipient(*server);
    owner.signUp("Pia", "Owner", ownerEmail, "owner pw");
    recipient.signUp("Rob", "Reader", recipientEmail, "recipient pw");
    ASSERT_TRUE(owner.logIn(ownerEmail, "owner pw").first);
    ASSERT_TRUE(recipient.logIn(recipientEmail, "recipient pw").first);

    TempDir files;
    writeFile(files.file("first.txt"), "first");
    ShareableFile first(&owner.account, files.file("first.txt"), nullptr);
    ASSERT_TRUE(first.encrypt());
    owner.api->RegisterFile(&first);
    owner.api->GrantAccess(first.portalId(), {recipientEmail}, "");
    ASSERT_TRUE(owner.log.waitForMessages(1));
    const std::string pinned = ContactPins::fingerprint(recipient.account.publicKey()->toBytes());
    {
        Notifications poller(owner.api.get(), &owner.account);
        poller.setPollInterval(100ms);
        poller.Start();
        ASSERT_TRUE(owner.log.waitForMessages(2)) << "the first key is made and pinned";
    }

    UserAccount mallory;
    openFreshKeys(mallory, 9, "mallory@example.org");
    const std::string malloryKey = mallory.publicKey()->toBytes();
    replacePublicKey(*server, recipientEmail, "recipient pw", malloryKey);

    std::string current = recipientEmail;
    for (const std::string& spelling : {"S" + recipientEmail.substr(1), "\xef\xbd\x93" + recipientEmail.substr(1)}) {
        SCOPED_TRACE(spelling);
        TestStorage::execute(server->configFile(),
                             "UPDATE users SET email = '" + spelling + "' WHERE email = '" + current + "'");
        current = spelling;

        std::mutex mutex;
        std::vector<std::vector<std::string>> changes;
        Notifications poller(owner.api.get(), &owner.account);
        poller.onContactKeyChanged = [&](const std::string& address, const std::string& pinnedKey,
                                         const std::string& offered) {
            std::lock_guard<std::mutex> lock(mutex);
            changes.push_back({address, pinnedKey, offered});
        };
        poller.setPollInterval(100ms);
        poller.Start();
        const auto changeSeen = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !changes.empty();
        };
        for (int i = 0; i < 300 && !changeSeen(); ++i)
            std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(changeSeen());
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(changes[0], (std::vector<std::string>{spelling, pinned, ContactPins::fingerprint(malloryKey)}));
        EXPECT_EQ(owner.log.messages().size(), 2u) << "no re-encryption key for the new key";
        const auto entries = poller.contactPins().entries(poller.pinOwner());
        ASSERT_EQ(entries.size(), 1u) << "no second pin for the new spelling";
        EXPECT_EQ(entries[0].pinned, pinned);
    }
}

// A key outside the group of order r (the real server refuses to store one; a compromised
// one could still name it): no re-encryption key is made and nothing is pinned.
TEST(ContactKeys, AKeyOutsideTheGroupOfOrderRGetsNoReEncryptionKey)
{
    TempDir home;
    ScopedEnvironment environment;
    environment.set("VELMORA_HOME", home.file(""));
    UserAccount owner;
    openFreshKeys(owner, 5, "owner@example.org");
    UserAccountKeys keys(&owner);
    const std::string bad = offsubgroup::publicKeyBytes(*owner.publicKey());
    EXPECT_THROW(keys.makeReEncryptionKey(bad), std::invalid_argument);
    EXPECT_FALSE(keys.makeReEncryptionKey(owner.publicKey()->toBytes()).empty());

    RestApi::Options options = testOptions("https://127.0.0.1:9/api/", "https://127.0.0.1:9/", "", home.file("queue"));
    RestApi api(&owner, options);
    Notifications poller(&api, &owner);
    value notification = value::object();
    value memo = value::object();
    memo[U("email")] = value::string(U("mallory@example.org"));
    memo[U("public_key")] = value::string(utility::conversions::to_string_t(base64Encode(bad)));
    memo[U("contact_id")] = value::number(static_cast<int64_t>(1));
    notification[U("memo")] = memo;
    poller.CreateProxyKey(notification);
    EXPECT_TRUE(poller.contactPins().entries(poller.pinOwner()).empty());
}

// A file of the older format (as the previous release wrote it) is registered and shared; it
// opens for owner and recipient, the owner is told once that its format cannot detect changes,
// and once rewritten in the current format it still opens for the recipient: the registration
// and the grant hold, since the file id and capsule did not change.
TEST_F(KeyServerClient, OlderFormatFileOpensWithOneNoticeAndKeepsItsGrantsWhenRewritten)
{
    const std::string ownerEmail = uniqueEmail("older-owner");
    const std::string recipientEmail = uniqueEmail("older-recipient");
    Client owner(*server);
    Client recipient(*server);
    owner.signUp("Otto", "Older", ownerEmail, "owner pw");
    recipient.signUp("Rhea", "Reader", recipientEmail, "recipient pw");
    ASSERT_TRUE(owner.logIn(ownerEmail, "owner pw").first);
    ASSERT_TRUE(recipient.logIn(recipientEmail, "recipient pw").first);

    TempDir files;
    const std::string plain(70000, 'o');
    writeFile(files.file("old.bin"), plain);
    FileHeader header = FileHeader::create(owner.account);
    header.setVersion(FileHeader::Version1);
    header.setWrappedKey(aesEcbEncrypt(owner.account.masterKey(), header.fileKey()));
    const std::string velm = files.file("old.bin." + header.fileIdText() + ".velm");
    {
        QFile in(QString::fromStdString(files.file("old.bin")));
        QFile out(QString::fromStdString(velm));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        const std::string bytes = header.toBytes();
        ASSERT_EQ(out.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
        PayloadCipher(header.fileKey()).encrypt(in, out);
    }
    ::unlink(files.file("old.bin").c_str());
    ShareableFile registered(&owner.account, velm, nullptr);
    ASSERT_TRUE(registered.usesOlderFormat());
    owner.api->RegisterFile(&registered);
    owner.api->GrantAccess(registered.portalId(), {recipientEmail}, "");
    ASSERT_TRUE(owner.log.waitForMessages(1));
    {
        Notifications poller(owner.api.get(), &owner.account);
        poller.setPollInterval(200ms);
        poller.Start();
        ASSERT_TRUE(owner.log.waitForMessages(2));
    }

    FileActions actions(owner.account, *owner.api);
    std::vector<std::string> notices;
    actions.onNotice = [&](const std::string& message) { notices.push_back(message); };
    for (int opening = 0; opening < 2; ++opening) {
        ASSERT_TRUE(actions.decrypt(velm, nullptr, false));
        EXPECT_EQ(readFile(files.file("old.bin")), plain);
    }
    ASSERT_EQ(notices.size(), 1u) << "told once per file";
    EXPECT_NE(notices[0].find("older Velmora format that cannot detect changes"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("velmora-cli upgrade"), std::string::npos) << notices[0];

    EXPECT_TRUE(actions.upgrade(velm, nullptr));
    EXPECT_FALSE(actions.upgrade(velm, nullptr)) << "already in the current format";
    ::unlink(files.file("old.bin").c_str());
    ShareableFile rewritten(&recipient.account, velm, nullptr);
    EXPECT_EQ(rewritten.header().version(), FileHeader::Version2);
    ASSERT_TRUE(rewritten.decrypt(*recipient.api)) << rewritten.lastError();
    EXPECT_EQ(readFile(files.file("old.bin")), plain);
}
