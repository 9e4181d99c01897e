/*
 * Exercises the key server's file routes through the ApiHandlerTest fixture: registering a file
 * under a GUID, a maker's proved registration taking over an unproved one, granting access and the
 * owner's notifications a grant raises, uploading re-encryption keys to a contact, and
 * re-encrypting a capsule. Each test creates accounts with account(), sends requests through
 * call() with that account's authorization header, and checks the HTTP status, the error text and
 * often the store itself. Many tests start from shareFile, which registers the shared guid and
 * grants it to one recipient, so later steps build on that one owner, file and contact.
 */
#include "ApiHandlerFixture.h"

// --- Files -----------------------------------------------------------------------------

TEST_F(ApiHandlerTest, FileRegistrationValidatesAndIsIdempotentForItsOwner)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    // The first registration of guid by ann creates the record and answers 201, while the
    // identical resend on the next line answers 200 without a second record.
    EXPECT_EQ(call("POST", "/files", fileBody(guid, vectors().capsule), ann.authorization).status, 201);
    // The queue may send the same registration again.
    EXPECT_EQ(call("POST", "/files", fileBody(guid, vectors().capsule), ann.authorization).status, 200);
    // The same GUID with another capsule, and so another encrypted_file_key_hash, conflicts even
    // for its owner: only a byte-for-byte repeat of the registration counts as the same one.
    EXPECT_EQ(call("POST", "/files", fileBody(guid, vectors().otherCapsule), ann.authorization).status, 409);
    // Another account sending the identical body also gets 409, so the first registrant keeps the
    // GUID.
    EXPECT_EQ(call("POST", "/files", fileBody(guid, vectors().capsule), bob.authorization).status, 409);

    // Every malformed GUID is refused with 400: one character short of the 12-character guid, a
    // trailing '=' pad, a '+' that Base64URL does not use, and a path-traversal string of exactly
    // the right length.
    for (const std::string bad : {"AAECAwQFBgc", "AAECAwQFBgcI=", "AAECAwQFBg+I", "../../etc/pa"}) {
        const auto r = call("POST", "/files", fileBody(bad, vectors().capsule), ann.authorization);
        EXPECT_EQ(r.status, 400) << bad;
    }
    // noHash starts from a valid body under a fresh GUID, so the only fault is the hash member,
    // replaced by a short Base64 string instead of keyHashOf's output.
    json::value noHash = json::value::parse(fileBody("AQECAwQFBgcI", vectors().capsule));
    noHash["encrypted_file_key_hash"] = json::value::string("YWJj");
    EXPECT_EQ(call("POST", "/files", noHash.serialize(), ann.authorization).status, 400);
}

// Someone who read a file's id and capsule registers it first, without a proof. The maker's
// proved registration takes the file: the stranger's grants and access log go, the stranger
// no longer sees the file, and later openings are logged for the maker.
TEST_F(ApiHandlerTest, TheMakersProvedRegistrationTakesTheFileFromAStranger)
{
    const auto ann = account("ann@example.org");
    const auto eve = account("eve@example.org");
    const auto carl = account("carl@example.org", true, vectors().recipientPublicKey);
    // eve registers with plain fileBody, which has no capsule or capsule_proof members, so her
    // record is an unproved one.
    ASSERT_EQ(call("POST", "/files", fileBody(guid, vectors().capsule), eve.authorization).status, 201);
    ASSERT_EQ(call("POST", "/files/" + guid + "/permissions", grantBody(carl.email), eve.authorization).status, 200);
    // carl is granted but eve has uploaded no proxy key, so re-encryption is refused and her
    // access log records the attempt; this is the state the takeover must wipe.
    EXPECT_EQ(reEncrypt(carl).status, 403);
    EXPECT_EQ(accessLines(eve), std::vector<std::string>{"carl@example.org key not authorized yet"});

    // provedFileBody binds the proof to guid and ann.userId, and the server replaces eve's record,
    // saying so in replaced_unproved_registration.
    const auto taken = call("POST", "/files", provedFileBody(guid, ann.userId), ann.authorization);
    ASSERT_EQ(taken.status, 201) << taken.body;
    EXPECT_TRUE(parse(taken).at("replaced_unproved_registration").as_bool());
    const auto own = call("GET", "/files/" + guid, "", ann.authorization);
    ASSERT_EQ(own.status, 200);
    EXPECT_TRUE(parse(own).at("is_owner").as_bool());
    // eve now gets 404 on both the file and its access log, the same answer as for a file she
    // never registered.
    EXPECT_EQ(call("GET", "/files/" + guid, "", eve.authorization).status, 404);
    EXPECT_EQ(call("GET", "/files/" + guid + "/access_log", "", eve.authorization).status, 404);
    EXPECT_EQ(grantees(ann).size(), 0u) << "the stranger's grants are not the maker's";
    EXPECT_TRUE(accessLines(ann).empty()) << "the stranger's access log went with its registration";
    // eve's grant to carl did not carry over: the refusal text changes from the not-yet-authorized
    // message to the not-granted one, and the attempt is logged under ann.
    const auto refused = reEncrypt(carl);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(errorText(refused), "You have not been granted access to this file");
    EXPECT_EQ(accessLines(ann), std::vector<std::string>{"carl@example.org not granted"});

    // The stranger cannot take it back, with or without a proof of its own.
    const auto again = call("POST", "/files", fileBody(guid, vectors().capsule), eve.authorization);
    // A plain re-registration by eve is treated like any foreign registration: 409.
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(errorText(again), "A file with this GUID is already registered by another user");
    // eve sending ann's own proved body gets 403: the proof names ann.userId, so it does not hold
    // for eve's account.
    EXPECT_EQ(call("POST", "/files", provedFileBody(guid, ann.userId), eve.authorization).status, 403);
    // The maker's queue may send the registration again.
    EXPECT_EQ(call("POST", "/files", provedFileBody(guid, ann.userId), ann.authorization).status, 200);
}

// A registration's proof is checked before anything is stored; what is wrong with it is said.
TEST_F(ApiHandlerTest, ARegistrationProofThatDoesNotHoldIsRefused)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    // without removes one member from a valid proved body, so each case breaks exactly one thing.
    const auto without = [](const std::string& body, const char* member) {
        json::value v = json::value::parse(body);
        v.erase(member);
        return v.serialize();
    };
    // with replaces one member of a body by a string.
    const auto with = [](const std::string& body, const char* member, const std::string& text) {
        json::value v = json::value::parse(body);
        v[member] = json::value::string(text);
        return v.serialize();
    };
    // proved is the valid body every case is derived from, and the final request sends it
    // unchanged.
    const std::string proved = provedFileBody(guid, ann.userId);
    // The cases cover capsule and capsule_proof sent apart, a proof of 95 bytes where 96 are
    // required, a capsule that is not Base64, a capsule not matching encrypted_file_key_hash, and
    // proofs bound to bob.userId or to GUID BBECAwQFBgcI while the body names guid.
    const struct {
        const char* what;
        std::string body;
        int status;
        std::string text;
    } cases[] = {
        {"a capsule without a proof", without(proved, "capsule_proof"), 400,
         "\"capsule\" and \"capsule_proof\" go together: send both or neither"},
        {"a proof without a capsule", without(proved, "capsule"), 400,
         "\"capsule\" and \"capsule_proof\" go together: send both or neither"},
        {"a proof cut short", with(proved, "capsule_proof", ServerCrypto::base64Encode(std::string(95, 'p'))), 400,
         "\"capsule_proof\" must hold 96 bytes"},
        {"a capsule that is not Base64", with(proved, "capsule", "not base64!"), 400,
         "\"capsule\" is not valid Base64"},
        {"another capsule than the key hash names",
         with(proved, "capsule", ServerCrypto::base64Encode(vectors().otherCapsule)), 400,
         "\"capsule\" is not the capsule whose hash is \"encrypted_file_key_hash\""},
        {"a proof made for another account", provedFileBody(guid, bob.userId), 403,
         "The registration's proof does not show that this account made the file's capsule; the file was not "
         "registered"},
        {"a proof made for another file", provedFileBody(guid, ann.userId, vectors().capsule, "BBECAwQFBgcI"), 403,
         "The registration's proof does not show that this account made the file's capsule; the file was not "
         "registered"},
    };
    // Malformed bodies answer 400 and well-formed proofs that do not hold answer 403; each case
    // must also give its exact text.
    for (const auto& c : cases) {
        const auto r = call("POST", "/files", c.body, ann.authorization);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_EQ(errorText(r), c.text) << c.what;
    }
    // Checked after all seven refusals: none of them stored a record, so the proof is checked
    // before anything is written.
    EXPECT_FALSE(store.fileByGuid(guid)) << "nothing was registered";
    // The untouched proved body then registers, and the stored record is flagged as proved.
    EXPECT_EQ(call("POST", "/files", proved, ann.authorization).status, 201);
    EXPECT_TRUE(store.fileByGuid(guid)->proved);
}

TEST_F(ApiHandlerTest, QueuedRegistrationSentAsPlainTextIsAccepted)
{
    const auto ann = account("ann@example.org");
    // KeyServerTest::request builds the raw request so its content-type can be replaced; a body
    // sent as text/plain must still be read as JSON.
    auto r = KeyServerTest::request("POST", "/files", fileBody(guid, vectors().capsule), ann.authorization);
    r.headers["content-type"] = "text/plain; charset=utf-8";
    // api.respond is given the modified request directly.
    EXPECT_EQ(api.respond(r).status, 201);
}

TEST_F(ApiHandlerTest, FileIsVisibleToItsOwnerAndRecipientsOnly)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    const auto eve = account("eve@example.org");
    // shareFile registers guid for ann and grants it to bob.
    shareFile(ann, bob);
    const auto own = call("GET", "/files/" + guid, "", ann.authorization);
    ASSERT_EQ(own.status, 200);
    // The owner's view carries the hash of the capsule the file was registered with.
    EXPECT_EQ(parse(own).at("encrypted_file_key_hash").as_string(), keyHashOf(vectors().capsule));
    const auto shared = call("GET", "/files/" + guid, "", bob.authorization);
    ASSERT_EQ(shared.status, 200);
    // A recipient's view leaves out path, the owner's folder that fileBody registered.
    EXPECT_FALSE(parse(shared).has_field("path"));
    // eve, neither owner nor grantee, gets 404 just as ann does for an unknown GUID on the next
    // line, so the two cases cannot be told apart.
    EXPECT_EQ(call("GET", "/files/" + guid, "", eve.authorization).status, 404);
    EXPECT_EQ(call("GET", "/files/BBECAwQFBgcI", "", ann.authorization).status, 404);
}

// --- Grants and notifications -----------------------------------------------------------

TEST_F(ApiHandlerTest, GrantNotifiesTheOwnerOncePerRecipientWithItsMemo)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org", true, vectors().recipientPublicKey);
    const auto cid = shareFile(ann, bob);
    // A grant to bob, who has a public key, gives ann one open request whose memo carries what her
    // client needs for a re-encryption key: bob's public key and the contact id to upload it to.
    auto list = openNotifications(ann);
    ASSERT_EQ(list.size(), 1u);
    const auto n = list.at(0);
    EXPECT_EQ(n.at("action_type").as_string(), "create proxy key");
    const auto memo = n.at("memo");
    EXPECT_EQ(memo.at("public_key").as_string(), ServerCrypto::base64Encode(vectors().recipientPublicKey));
    EXPECT_EQ(memo.at("contact_id").as_number().to_int64(), cid);
    // The expected first name follows the naming the fixture's accounts get, "First " followed by
    // the address.
    EXPECT_EQ(memo.at("first_name").as_string(), "First bob@example.org");
    EXPECT_EQ(memo.at("last_name").as_string(), "Last");
    EXPECT_EQ(memo.at("email").as_string(), "bob@example.org");

    // Granting again (another file, or the queue re-sending) adds no second request.
    EXPECT_EQ(
        call("POST", "/files/" + guid + "/permissions", grantBody("bob@example.org,ann@example.org"), ann.authorization)
            .status,
        200);
    // The grant again names bob, plus ann herself, and the open list still holds one request.
    EXPECT_EQ(openNotifications(ann).size(), 1u);
    // The recipient is told nothing: the request is the owner's.
    EXPECT_EQ(openNotifications(bob).size(), 0u);

    // Marking done through its resource_uri removes it from the open list.
    const std::string uri = n.at("resource_uri").as_string();
    // resource_uri is relative, with no leading '/', so the PATCH below adds one.
    ASSERT_NE(uri.front(), '/');
    EXPECT_EQ(call("PATCH", "/" + uri, "{\"is_done\": true}", ann.authorization).status, 200);
    EXPECT_EQ(openNotifications(ann).size(), 0u);
    // An empty query drops the default ?is_done=False filter, so the notification marked done
    // still appears in the full list.
    const auto all = call("GET", notificationsPath(ann, ""), "", ann.authorization);
    EXPECT_EQ(parse(all).at("objects").size(), 1u);
}

TEST_F(ApiHandlerTest, InviteeWithoutAccountIsAskedForWhenItFirstUploadsItsKey)
{
    const auto ann = account("ann@example.org");
    ASSERT_EQ(call("POST", "/files", fileBody(guid, vectors().capsule), ann.authorization).status, 201);
    // Neither invitee has an account yet, so no proxy-key request can be raised; "Carl" is typed
    // with a capital and a space follows the comma.
    ASSERT_EQ(call("POST", "/files/" + guid + "/permissions", grantBody("Carl@example.org, dora@example.org", "hi"),
                   ann.authorization)
                  .status,
              200);
    EXPECT_EQ(openNotifications(ann).size(), 0u);

    // Creating carl's account, with false as account's second argument, still raises nothing: the
    // request waits for his public key.
    const auto carl = account("carl@example.org", false);
    EXPECT_EQ(openNotifications(ann).size(), 0u);
    json::value keys = json::value::object();
    keys["main_public_key"] = json::value::string(ServerCrypto::base64Encode(vectors().recipientPublicKey));
    // Uploading main_public_key is what raises ann's request, and the memo names carl in his
    // lower-case stored form.
    ASSERT_EQ(patchOwnRecord(carl, keys).status, 200);
    const auto list = openNotifications(ann);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.at(0).at("memo").at("email").as_string(), "carl@example.org");

    const auto perms = call("GET", "/files/" + guid + "/permissions", "", ann.authorization);
    ASSERT_EQ(perms.status, 200);
    const auto objects = parse(perms).at("objects");
    // Both invitees hold permissions although only carl has an account, and the memo's notes were
    // stored with the grant.
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects.at(0).at("notes").as_string(), "hi");
}

TEST_F(ApiHandlerTest, OnlyTheOwnerGrantsAndListsPermissions)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    const auto eve = account("eve@example.org");
    shareFile(ann, bob);
    // bob, a recipient, gets 403 both for granting and for listing: he may see the file but only
    // its owner manages it.
    EXPECT_EQ(call("POST", "/files/" + guid + "/permissions", grantBody("eve@example.org"), bob.authorization).status,
              403);
    EXPECT_EQ(call("GET", "/files/" + guid + "/permissions", "", bob.authorization).status, 403);
    // A stranger cannot even learn that the file exists.
    EXPECT_EQ(call("POST", "/files/" + guid + "/permissions", grantBody("eve@example.org"), eve.authorization).status,
              404);
    EXPECT_EQ(call("GET", "/files/" + guid + "/permissions", "", eve.authorization).status, 404);
    // The refused grant left no permission for eve in the store.
    EXPECT_FALSE(store.isPermitted(store.fileByGuid(guid)->id, "eve@example.org"));
}

TEST_F(ApiHandlerTest, GrantRejectsBadRecipientLists)
{
    const auto ann = account("ann@example.org");
    ASSERT_EQ(call("POST", "/files", fileBody(guid, vectors().capsule), ann.authorization).status, 201);
    // An empty list, separators only, or only invalid entries is refused whole, unlike the mixed
    // list in the next test, which is partly granted.
    for (const std::string emails : {"", ",,", "not-an-address", "<script>@x, bob"}) {
        const auto r = call("POST", "/files/" + guid + "/permissions", grantBody(emails), ann.authorization);
        EXPECT_EQ(r.status, 400) << emails;
    }
    // memo must be an object, as grantBody builds it; a number gets 400.
    EXPECT_EQ(call("POST", "/files/" + guid + "/permissions", "{\"invitee_emails\": \"a@b.c\", \"memo\": 3}",
                   ann.authorization)
                  .status,
              400);
}

TEST_F(ApiHandlerTest, AGrantWithSomeInvalidAddressesGrantsTheValidOnesAndNamesTheOthers)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org", true, vectors().recipientPublicKey);
    ASSERT_EQ(call("POST", "/files", fileBody(guid, vectors().capsule), ann.authorization).status, 201);
    const auto r = call("POST", "/files/" + guid + "/permissions",
                        grantBody("bob, bob@example.org,<x>@y, new@example.org"), ann.authorization);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto reply = parse(r);
    EXPECT_EQ(reply.at("status").as_string(), "ok");
    const auto refused = reply.at("refused");
    // refused lists the invalid entries exactly as typed and in request order.
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused.at(0).as_string(), "bob");
    EXPECT_EQ(refused.at(1).as_string(), "<x>@y");
    const auto fileId = store.fileByGuid(guid)->id;
    EXPECT_TRUE(store.isPermitted(fileId, "bob@example.org"));
    EXPECT_TRUE(store.isPermitted(fileId, "new@example.org"));
    EXPECT_FALSE(store.isPermitted(fileId, "bob"));
    // Only bob, who has a key, raises a proxy-key request.
    EXPECT_EQ(openNotifications(ann).size(), 1u);
    // Without a [mail] section the two messages go to the log: a notice and an invitation.
    const std::string log = logText.str();
    EXPECT_NE(log.find("mail to bob@example.org (no [mail] section, not sent): First ann@example.org Last shared "
                       "\"report.pdf.AAECAwQFBgcI.velm\" with you"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("mail to new@example.org"), std::string::npos);
    EXPECT_NE(log.find("create a Velmora account for this e-mail address"), std::string::npos);
    // The refused "bob" entry got no mail line.
    EXPECT_EQ(log.find("mail to bob\n"), std::string::npos);
}

TEST_F(ApiHandlerTest, NotificationsAreTheCallersOwn)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    shareFile(ann, bob);
    const auto uri = openNotifications(ann).at(0).at("resource_uri").as_string();
    // bob reading ann's notifications is 403: the user in the path must be the caller.
    EXPECT_EQ(call("GET", notificationsPath(ann), "", bob.authorization).status, 403);
    const std::string nid = uri.substr(uri.rfind('/') + 1);
    // Marking ann's notification done through ann's path as bob is 403.
    EXPECT_EQ(call("PATCH", "/users/" + std::to_string(ann.userId) + "/notifications/" + nid, "{\"is_done\": true}",
                   bob.authorization)
                  .status,
              403);
    // Through bob's own path the same id is 404: a notification is looked up within the path's
    // user, so another user's id is not found there.
    EXPECT_EQ(call("PATCH", "/users/" + std::to_string(bob.userId) + "/notifications/" + nid, "{\"is_done\": true}",
                   bob.authorization)
                  .status,
              404);
    // Neither refused PATCH marked it done.
    EXPECT_EQ(openNotifications(ann).size(), 1u);
    // A value for is_done that is not a boolean spelling is 400, not an empty list.
    EXPECT_EQ(call("GET", notificationsPath(ann, "?is_done=maybe"), "", ann.authorization).status, 400);
}

// --- Contacts and re-encryption ----------------------------------------------------------

TEST_F(ApiHandlerTest, ProxyKeyGoesOnlyToTheOwnersOwnContact)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    const auto eve = account("eve@example.org");
    const long long cid = shareFile(ann, bob);
    const std::string key = proxyKeyBody(vectors().reEncryptionKey);
    // contact builds the path of contact cid, the id shareFile returned, under a given user.
    const auto contact = [&](long long user) {
        return "/users/" + std::to_string(user) + "/contacts/" + std::to_string(cid);
    };
    // eve on ann's path is 403; eve on her own path with ann's contact id is 404, since that
    // contact belongs to ann.
    EXPECT_EQ(call("PATCH", contact(ann.userId), key, eve.authorization).status, 403);
    EXPECT_EQ(call("PATCH", contact(eve.userId), key, eve.authorization).status, 404);
    // A proxy key that is too short and a body without proxy_key are both 400.
    EXPECT_EQ(call("PATCH", contact(ann.userId), proxyKeyBody("short"), ann.authorization).status, 400);
    EXPECT_EQ(call("PATCH", contact(ann.userId), "{}", ann.authorization).status, 400);
    // None of the refused uploads stored a key.
    EXPECT_FALSE(store.proxyKey(ann.userId, bob.userId));
    // The owner's upload is answered 202, and the store then holds the Base64 of the reference
    // key.
    EXPECT_EQ(call("PATCH", contact(ann.userId), key, ann.authorization).status, 202);
    EXPECT_EQ(store.proxyKey(ann.userId, bob.userId), ServerCrypto::base64Encode(vectors().reEncryptionKey));
}

// Keys of the right size that are not keys: a public key or a re-encryption key outside the
// group of order r never enters the store.
TEST_F(ApiHandlerTest, KeysOutsideTheGroupOfOrderRAreRefused)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    const long long cid = shareFile(ann, bob);
    // valid is the reference owner key; offsubgroup supplies a point and key bytes of the right
    // size that lie outside the group.
    const PublicKey valid = PublicKey::fromBytes(vectors().ownerPublicKey);
    const bls24::G2 off = offsubgroup::point();

    json::value keys = json::value::object();
    // bob's new main_public_key is the valid key as offsubgroup::publicKeyBytes rewrites it.
    keys["main_public_key"] = json::value::string(ServerCrypto::base64Encode(offsubgroup::publicKeyBytes(valid)));
    auto r = call("PATCH", "/users/" + std::to_string(bob.userId), keys.serialize(), bob.authorization);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(errorText(r), "\"main_public_key\" is not a valid key");
    // The stored key is not the refused one.
    EXPECT_NE(store.userById(bob.userId)->mainPublicKey, keys["main_public_key"].as_string());

    const std::string contact = "/users/" + std::to_string(ann.userId) + "/contacts/" + std::to_string(cid);
    // A ReEncryptionKey built on the off-subgroup point and 640 zero bytes both fail as "not a
    // valid key" rather than on size, so both pass the length check.
    for (const std::string& bad : {ReEncryptionKey(valid.context(), off).toBytes(), std::string(640, '\0')}) {
        r = call("PATCH", contact, proxyKeyBody(bad), ann.authorization);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(errorText(r), "\"proxy_key\" is not a valid key");
    }
    EXPECT_FALSE(store.proxyKey(ann.userId, bob.userId));
}

TEST_F(ApiHandlerTest, ReEncryptionFollowsTheGrantTheCapsuleAndTheKey)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    const auto eve = account("eve@example.org");
    const long long cid = shareFile(ann, bob);
    const std::string body = reEncryptBody(guid, vectors().capsule);

    // Before ann uploads a proxy key, bob, though granted, is told to try again later.
    auto r = call("POST", "/re_encrypt", body, bob.authorization);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(errorText(r), "The owner of this file has not yet authorized your key; try again later");

    ASSERT_EQ(call("PATCH", "/users/" + std::to_string(ann.userId) + "/contacts/" + std::to_string(cid),
                   proxyKeyBody(vectors().reEncryptionKey), ann.authorization)
                  .status,
              202);

    // Each refusal must be 403 with a message: eve has no grant, ann owns the file but never
    // granted herself, the GUID is unknown, or the capsule is not the registered one.
    const std::vector<std::tuple<std::string, Session, std::string>> refusals = {
        {"stranger", eve, body},
        {"owner without a grant to self", ann, body},
        {"unknown file", bob, reEncryptBody("BBECAwQFBgcI", vectors().capsule)},
        {"foreign capsule", bob, reEncryptBody(guid, vectors().otherCapsule)},
    };
    for (const auto& [what, who, b] : refusals) {
        r = call("POST", "/re_encrypt", b, who.authorization);
        EXPECT_EQ(r.status, 403) << what;
        EXPECT_FALSE(errorText(r).empty()) << what;
    }
    // A header that is not Base64 makes the body malformed: 400, not a refusal.
    r = call("POST", "/re_encrypt", "{\"GUID\": \"" + guid + "\", \"header\": \"%%%\"}", bob.authorization);
    EXPECT_EQ(r.status, 400);

    // With the grant, the registered capsule and the proxy key in place, the returned header
    // decodes to the reference re-encrypted capsule.
    r = call("POST", "/re_encrypt", body, bob.authorization);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ServerCrypto::base64Decode(parse(r).at("header").as_string()), vectors().reEncrypted);
}

TEST_F(ApiHandlerTest, NewPublicKeyOfARecipientVoidsItsReEncryptionKeys)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    const long long cid = shareFile(ann, bob);
    const std::string contact = "/users/" + std::to_string(ann.userId) + "/contacts/" + std::to_string(cid);
    // ann uploads the proxy key and marks her request done, so the open list is empty before bob
    // changes his key.
    ASSERT_EQ(call("PATCH", contact, proxyKeyBody(vectors().reEncryptionKey), ann.authorization).status, 202);
    const auto uri = openNotifications(ann).at(0).at("resource_uri").as_string();
    ASSERT_EQ(call("PATCH", uri, "{\"is_done\": true}", ann.authorization).status, 200);

    json::value keys = json::value::object();
    keys["main_public_key"] = json::value::string(ServerCrypto::base64Encode(vectors().ownerPublicKey));
    // bob's new main_public_key voids the key ann made for his old one, which leaves the store,
    // and raises a new request whose memo carries the new key.
    ASSERT_EQ(patchOwnRecord(bob, keys).status, 200);
    EXPECT_FALSE(store.proxyKey(ann.userId, bob.userId));
    const auto list = openNotifications(ann);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.at(0).at("memo").at("public_key").as_string(), ServerCrypto::base64Encode(vectors().ownerPublicKey));
}
