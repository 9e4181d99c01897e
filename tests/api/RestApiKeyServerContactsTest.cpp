// RestApi against the real key server over HTTPS on loopback: contacts' pinned keys and files
// of the older format.
#include "tests/api/KeyServerClient.h"

namespace {

// The owner and the recipient signed up and in; the owner's file "first.txt" registered and
// granted to the recipient, and the owner told of the grant.
void shareFirstFile(Client& owner, Client& recipient, const std::string& ownerEmail, const std::string& recipientEmail,
                    TempDir& files)
{
    owner.signUp("Pia", "Owner", ownerEmail, "owner pw");
    recipient.signUp("Rob", "Reader", recipientEmail, "recipient pw");
    ASSERT_TRUE(owner.logIn(ownerEmail, "owner pw").first);
    ASSERT_TRUE(recipient.logIn(recipientEmail, "recipient pw").first);

    writeFile(files.file("first.txt"), "first");
    ShareableFile first(&owner.account, files.file("first.txt"), nullptr);
    ASSERT_TRUE(first.encrypt());
    owner.api->RegisterFile(&first);
    owner.api->GrantAccess(first.portalId(), {recipientEmail}, "");
    ASSERT_TRUE(owner.log.waitForMessages(1));
}

// Waits (up to 30 s) until a poller has reported a changed contact key into `changes`.
bool waitForChange(std::mutex& mutex, const std::vector<std::vector<std::string>>& changes)
{
    const auto changeSeen = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !changes.empty();
    };
    for (int i = 0; i < 300 && !changeSeen(); ++i)
        std::this_thread::sleep_for(100ms);
    return changeSeen();
}

} // namespace

TEST_F(KeyServerClient, AChangedContactKeyGetsNoReEncryptionKeyUntilAccepted)
{
    TempDir home;
    ScopedEnvironment environment;
    environment.set("VELMORA_HOME", home.file(""));
    const std::string ownerEmail = uniqueEmail("pinning-owner");
    const std::string recipientEmail = uniqueEmail("pinning-recipient");
    Client owner(*server);
    Client recipient(*server);
    TempDir files;
    ASSERT_NO_FATAL_FAILURE(shareFirstFile(owner, recipient, ownerEmail, recipientEmail, files));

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

    ASSERT_TRUE(waitForChange(mutex, changes));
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
    TempDir files;
    ASSERT_NO_FATAL_FAILURE(shareFirstFile(owner, recipient, ownerEmail, recipientEmail, files));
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
        ASSERT_TRUE(waitForChange(mutex, changes));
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
