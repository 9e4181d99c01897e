// RestApi against the real key server over HTTPS on loopback: the queue of requests sent
// later, across restarts, accounts and devices.
#include "tests/api/KeyServerClient.h"

#include <algorithm>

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
    // Found by its text: a notice that the server is away may come first or not, whichever
    // the queue saw first.
    const std::string revoked = "You revoked the access of \"" + firstEmail +
        "\" to your file: they can no longer decrypt it. A copy they already decrypted stays with them.";
    EXPECT_TRUE(owner.log.waitFor([&](const CallbackLog& log) {
        const auto messages = log.messages();
        return std::find(messages.begin(), messages.end(), revoked) != messages.end();
    })) << "the revocation was not reported";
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

namespace {

// The owner signs up and logs in, then, with the server stopped, encrypts `path`, registers it
// and grants it to `recipientEmail`: both requests wait in the queue at `queuePath`.
void queueWhileServerIsDown(KeyServerProcess& server, const std::string& queuePath, const std::string& ownerEmail,
                            const std::string& path, const std::string& recipientEmail, std::string& velm,
                            std::string& guid)
{
    Client owner(server, queuePath);
    ASSERT_NO_FATAL_FAILURE(signUpAndLogIn(owner, "Mia", "Maker", ownerEmail, "pw"));
    server.stop();
    ShareableFile file(&owner.account, path, nullptr);
    ASSERT_TRUE(file.encrypt()) << file.lastError();
    velm = file.encryptedPath();
    guid = file.portalId();
    owner.api->RegisterFile(&file);
    owner.api->GrantAccess(guid, {recipientEmail}, "");
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(owner.api->Queue().pending().size(), 2u);
}

} // namespace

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
    ASSERT_NO_FATAL_FAILURE(signUpAndLogIn(recipient, "Rex", "Reader", recipientEmail, "pw"));
    Client stranger(ownServer);
    ASSERT_NO_FATAL_FAILURE(signUpAndLogIn(stranger, "Sly", "Stranger", strangerEmail, "pw"));

    TempDir files;
    const std::string plain = "made by the owner, registered by a stranger first";
    writeFile(files.file("minutes.txt"), plain);
    std::string velm;
    std::string guid;
    ASSERT_NO_FATAL_FAILURE(queueWhileServerIsDown(ownServer, queuePath, ownerEmail, files.file("minutes.txt"),
                                                   recipientEmail, velm, guid));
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

    ASSERT_NO_FATAL_FAILURE(pollUntilMessages(owner, 2));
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

namespace {

// Device A of `owner` registers the file at `path` (granted to `recipient` at once unless it
// is to queue a grant), then loses the server and queues a grant (or a revocation).
void queueChangeOffline(KeyServerProcess& server, const std::string& queuePath, const std::string& owner,
                        const std::string& recipient, const std::string& path, bool queueGrant, std::string& guid)
{
    Client a(server, queuePath);
    ASSERT_TRUE(a.logIn(owner, "owner pw").first);
    ShareableFile file(&a.account, path, nullptr);
    ASSERT_TRUE(file.encrypt());
    guid = file.portalId();
    a.api->RegisterFile(&file);
    if (!queueGrant)
        a.api->GrantAccess(guid, {recipient}, "");
    for (int i = 0; i < 300 && !a.api->Queue().pending().empty(); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(a.api->Queue().pending().empty());

    // Device A loses the server and queues its change.
    server.stop();
    if (queueGrant)
        a.api->GrantAccess(guid, {recipient}, "");
    else
        a.api->RevokeAccess(guid, {recipient});
    ASSERT_EQ(a.api->Queue().pending().size(), 1u);
}

// Device B of `owner`, online, makes the opposite change (a revocation after a queued grant)
// and sends it.
void changeOnline(const KeyServerProcess& server, const std::string& owner, const std::string& recipient,
                  const std::string& guid, bool revoke)
{
    Client b(server);
    ASSERT_TRUE(b.logIn(owner, "owner pw").first);
    if (revoke)
        b.api->RevokeAccess(guid, {recipient});
    else
        b.api->GrantAccess(guid, {recipient}, "");
    for (int i = 0; i < 300 && !b.api->Queue().pending().empty(); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(b.api->Queue().pending().empty());
}

} // namespace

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
        ASSERT_NO_FATAL_FAILURE(
            queueChangeOffline(ownServer, queueA, owner, recipient, files.file("shared.txt"), order.queuedGrant, guid));
        std::this_thread::sleep_for(20ms); // B's change is made later than A's, by the clocks' reckoning
        ownServer.start();
        ASSERT_NO_FATAL_FAILURE(changeOnline(ownServer, owner, recipient, guid, order.queuedGrant));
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
