// RestApi against the real key server over HTTPS on loopback: keys, sessions and sharing.
#include "tests/api/KeyServerClient.h"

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

namespace {

// The recipient of a file whose owner's client has not made their re-encryption key yet: the
// server refuses, with a hint, and nothing goes to the error callback.
void expectRefusedBeforeTheKeyIsMade(Client& recipient, const std::string& velm)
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

} // namespace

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
    expectRefusedBeforeTheKeyIsMade(recipient, velm);

    ASSERT_NO_FATAL_FAILURE(pollUntilMessages(owner, 2));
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
