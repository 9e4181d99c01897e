#include "ApiHandlerFixture.h"

// --- Revocation, expiry and the access log --------------------------------------------

TEST_F(ApiHandlerTest, ARevokedRecipientIsRefusedUntilGrantedAgain)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    const auto eve = account("eve@example.org");
    shareFileWithKey(ann, bob);
    ASSERT_EQ(reEncrypt(bob).status, 200);

    // Only the owner revokes: a recipient is told so, anyone else finds no file.
    EXPECT_EQ(call("POST", "/files/" + guid + "/revocations", revokeBody(eve.email), bob.authorization).status, 403);
    EXPECT_EQ(call("POST", "/files/" + guid + "/revocations", revokeBody(bob.email), eve.authorization).status, 404);
    EXPECT_EQ(call("POST", "/files/" + guid + "/revocations", revokeBody(" , "), ann.authorization).status, 400);
    EXPECT_EQ(reEncrypt(bob).status, 200);

    auto r = call("POST", "/files/" + guid + "/revocations", revokeBody("BOB@example.org, nobody@example.org"),
                  ann.authorization);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r).at("revoked").serialize(), "[\"BOB@example.org\"]");
    EXPECT_EQ(parse(r).at("not_granted").serialize(), "[\"nobody@example.org\"]");
    r = reEncrypt(bob);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(errorText(r), "Access to this file was revoked by its owner");
    EXPECT_EQ(call("GET", "/files/" + guid, "", bob.authorization).status, 404);
    EXPECT_EQ(grantees(ann).size(), 0u);
    // Revoking again is answered alike (a queued revocation may arrive twice).
    r = call("POST", "/files/" + guid + "/revocations", revokeBody(bob.email), ann.authorization);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(parse(r).at("not_granted").size(), 1u);

    // A new grant lifts the revocation; the re-encryption key was kept, so it works at once.
    ASSERT_EQ(call("POST", "/files/" + guid + "/permissions", grantBody(bob.email), ann.authorization).status, 200);
    EXPECT_EQ(reEncrypt(bob).status, 200);
    ASSERT_EQ(grantees(ann).size(), 1u);
    EXPECT_EQ(grantees(ann).at(0).at("email").as_string(), bob.email);
}

// Grants and revocations that waited in a device's queue carry the time the owner made them:
// one older than the latest change applied for the file and recipient is not applied, and
// is answered "superseded", in either order.
TEST_F(ApiHandlerTest, AnOlderQueuedGrantOrRevocationIsSuperseded)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    const auto cid = account("cid@example.org");
    store.setClock([] { return 1772352000LL; }); // 2026-03-01T08:00:00Z: the first grant
    shareFileWithKey(ann, bob);
    store.setClock([] { return 1772406000LL; }); // 2026-03-01T23:00:00Z: the server's time from now on
    const std::string revocations = "/files/" + guid + "/revocations";

    // Device B revokes at 10:00; device A's grant of 09:00 arrives afterwards.
    auto r = revokeAt(ann, bob.email, "2026-03-01T10:00:00.000Z");
    ASSERT_EQ(r.status, 200) << r.body;
    r = grantAt(ann, bob.email, "2026-03-01T09:00:00.000Z");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(errorText(r).rfind("Superseded: ", 0), 0u) << errorText(r);
    EXPECT_EQ(reEncrypt(bob).status, 403) << "the revocation stands";

    // Device A grants at 11:00; device B's revocation of 10:30 arrives afterwards.
    ASSERT_EQ(grantAt(ann, bob.email, "2026-03-01T11:00:00.000Z").status, 200);
    r = revokeAt(ann, bob.email, "2026-03-01T10:30:00.000Z");
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(errorText(r).rfind("Superseded: ", 0), 0u) << errorText(r);
    EXPECT_EQ(reEncrypt(bob).status, 200) << "the grant stands";

    // Sent again (a lost reply), the same change is applied alike; a later one wins.
    EXPECT_EQ(grantAt(ann, bob.email, "2026-03-01T11:00:00.000Z").status, 200);
    r = revokeAt(ann, bob.email, "2026-03-01T11:00:00.001Z");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r).at("revoked").serialize(), "[\"bob@example.org\"]");
    EXPECT_EQ(reEncrypt(bob).status, 403);

    // Of several recipients, only the superseded one is left as it is and named.
    r = grantAt(ann, bob.email + "," + cid.email, "2026-03-01T11:00:00.000Z");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r).at("superseded").serialize(), "[\"bob@example.org\"]");
    EXPECT_EQ(reEncrypt(bob).status, 403);
    ASSERT_EQ(grantees(ann).size(), 1u);
    EXPECT_EQ(grantees(ann).at(0).at("email").as_string(), cid.email);

    // A revocation of an address that had no grant holds against an older grant too.
    const auto dan = account("dan@example.org");
    ASSERT_EQ(revokeAt(ann, dan.email, "2026-03-01T12:00:00.000Z").status, 200);
    EXPECT_EQ(grantAt(ann, dan.email, "2026-03-01T11:59:59.999Z").status, 409);

    // Without a time (an older client) a change counts as made now; a time ahead of the
    // server's clock counts as now too, so it cannot outlast the owner's later changes.
    ASSERT_EQ(grantAt(ann, bob.email, "2999-01-01T00:00:00Z").status, 200);
    ASSERT_EQ(call("POST", revocations, revokeBody(bob.email), ann.authorization).status, 200);
    EXPECT_EQ(reEncrypt(bob).status, 403);

    for (const std::string bad :
         {"yesterday", "2026-03-01T10:00:00.1234Z", "2026-03-01T10:00:00.Z", "2026-02-30T10:00:00Z"})
        EXPECT_EQ(grantAt(ann, bob.email, bad).status, 400) << bad;
}

// A grant's answer says what each recipient waits for: nothing, the owner's key for them, or
// their sign-up.
TEST_F(ApiHandlerTest, AGrantSaysWhatEachRecipientWaitsFor)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    const auto cid = account("cid@example.org");
    shareFileWithKey(ann, bob);
    const auto r = call("POST", "/files/" + guid + "/permissions",
                        grantBody("Bob@example.org, cid@example.org, new@example.org"), ann.authorization);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r).at("recipients").serialize(),
              R"([{"email":"bob@example.org","state":"ready"},{"email":"cid@example.org","state":"key pending"},)"
              R"({"email":"new@example.org","state":"sign-up pending"}])");
}

TEST_F(ApiHandlerTest, RevokingAContactEndsEveryGrantOfTheOwnerAndDropsItsKey)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    const auto cid = account("cid@example.org");
    shareFileWithKey(ann, bob);
    const std::string second = "BBECAwQFBgcI";
    ASSERT_EQ(call("POST", "/files", fileBody(second, vectors().capsule), ann.authorization).status, 201);
    ASSERT_EQ(
        call("POST", "/files/" + second + "/permissions", grantBody(bob.email + "," + cid.email), ann.authorization)
            .status,
        200);
    ASSERT_EQ(
        call("POST", "/files/" + second + "/permissions", grantBody("later@example.org"), ann.authorization).status,
        200);
    ASSERT_EQ(reEncrypt(bob, second).status, 200);

    const std::string path = "/users/" + std::to_string(ann.userId) + "/revocations";
    EXPECT_EQ(call("POST", "/users/" + std::to_string(bob.userId) + "/revocations",
                   "{\"email\": \"" + ann.email + "\"}", ann.authorization)
                  .status,
              403);
    EXPECT_EQ(call("POST", path, "{\"email\": \"not an address\"}", ann.authorization).status, 400);
    auto r = call("POST", path, "{\"email\": \"" + bob.email + "\"}", ann.authorization);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r).at("revoked_grants").as_integer(), 2);
    for (const auto& g : {guid, second}) {
        r = reEncrypt(bob, g);
        EXPECT_EQ(r.status, 403) << g;
        EXPECT_EQ(errorText(r), "Access to this file was revoked by its owner") << g;
    }
    EXPECT_FALSE(store.proxyKey(ann.userId, bob.userId));
    EXPECT_TRUE(store.isPermitted(store.fileByGuid(second)->id, cid.email)) << "other recipients keep their grants";
    EXPECT_EQ(call("POST", path, "{\"email\": \"later@example.org\"}", ann.authorization).status, 200);
    EXPECT_FALSE(store.isPermitted(store.fileByGuid(second)->id, "later@example.org"));

    // A new grant asks the owner for a new re-encryption key before the recipient opens again.
    ASSERT_EQ(call("POST", "/files/" + guid + "/permissions", grantBody(bob.email), ann.authorization).status, 200);
    const auto list = openNotifications(ann);
    int requestsForBob = 0;
    for (std::size_t i = 0; i < list.size(); ++i)
        requestsForBob += list.at(i).at("memo").at("email").as_string() == bob.email;
    EXPECT_EQ(requestsForBob, 1);
    EXPECT_EQ(errorText(reEncrypt(bob)), "The owner of this file has not yet authorized your key; try again later");
}

// A requester repeating itself adds one row to the owner's log, counted and with its first and
// latest time: 200 requests of an account without a grant are one "not granted" line, and a
// recipient's repeated openings one "opened" line; a different outcome starts a new line.
TEST_F(ApiHandlerTest, RepeatsOfOneRequesterAreCountedInOneLogRow)
{
    long long now = 1800000000; // 2027-01-15T08:00:00Z
    store.setClock([&now] { return now; });
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    const auto eve = account("eve@example.org");
    const long long cid = shareFile(ann, bob);
    ASSERT_EQ(call("PATCH", "/users/" + std::to_string(ann.userId) + "/contacts/" + std::to_string(cid),
                   proxyKeyBody(vectors().reEncryptionKey), ann.authorization)
                  .status,
              202);
    for (int i = 0; i < 200; ++i) {
        if (i == 199)
            now += 60;
        ASSERT_EQ(reEncrypt(eve).status, 403);
    }
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(reEncrypt(bob).status, 200);
    now += 60;
    EXPECT_EQ(call("POST", "/re_encrypt", reEncryptBody(guid, vectors().otherCapsule), bob.authorization).status, 403);
    EXPECT_EQ(reEncrypt(bob).status, 200);

    const auto r = call("GET", "/files/" + guid + "/access_log", "", ann.authorization);
    ASSERT_EQ(r.status, 200);
    const auto log = parse(r);
    EXPECT_EQ(log.at("meta").at("total_count").as_integer(), 4);
    struct Row {
        std::string line;
        int count;
        std::string first;
        std::string last;
    };
    const std::vector<Row> expected = {
        {"bob@example.org opened", 1, "2027-01-15T08:02:00Z", "2027-01-15T08:02:00Z"},
        {"bob@example.org wrong capsule", 1, "2027-01-15T08:02:00Z", "2027-01-15T08:02:00Z"},
        {"bob@example.org opened", 3, "2027-01-15T08:01:00Z", "2027-01-15T08:01:00Z"},
        {"eve@example.org not granted", 200, "2027-01-15T08:00:00Z", "2027-01-15T08:01:00Z"},
    };
    const auto objects = log.at("objects");
    ASSERT_EQ(objects.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& o = objects.at(i);
        EXPECT_EQ(o.at("email").as_string() + " " + o.at("outcome").as_string(), expected[i].line) << i;
        EXPECT_EQ(o.at("count").as_integer(), expected[i].count) << i;
        EXPECT_EQ(o.at("first_time").as_string(), expected[i].first) << i;
        EXPECT_EQ(o.at("time").as_string(), expected[i].last) << i;
    }
}

TEST_F(ApiHandlerTest, TheAccessLogHoldsEveryAttemptForTheOwnerAlone)
{
    long long now = 1800000000; // 2027-01-15T08:00:00Z
    store.setClock([&now] { return now; });
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    const auto eve = account("eve@example.org");
    const long long cid = shareFile(ann, bob);
    EXPECT_EQ(reEncrypt(bob).status, 403); // no key yet
    ASSERT_EQ(call("PATCH", "/users/" + std::to_string(ann.userId) + "/contacts/" + std::to_string(cid),
                   proxyKeyBody(vectors().reEncryptionKey), ann.authorization)
                  .status,
              202);
    now += 60;
    EXPECT_EQ(reEncrypt(bob).status, 200);
    now += 60;
    EXPECT_EQ(call("POST", "/re_encrypt", reEncryptBody(guid, vectors().otherCapsule), bob.authorization).status, 403);
    EXPECT_EQ(reEncrypt(eve).status, 403);
    ASSERT_EQ(call("POST", "/files/" + guid + "/revocations", revokeBody(bob.email), ann.authorization).status, 200);
    EXPECT_EQ(reEncrypt(bob).status, 403);
    EXPECT_EQ(reEncrypt(bob, "BBECAwQFBgcI").status, 403); // no such file: nothing to log

    const std::vector<std::string> all = {
        "bob@example.org revoked",
        "eve@example.org not granted",
        "bob@example.org wrong capsule",
        "bob@example.org opened",
        "bob@example.org key not authorized yet",
    };
    EXPECT_EQ(accessLines(ann), all);
    const auto r = call("GET", "/files/" + guid + "/access_log?offset=1&limit=2", "", ann.authorization);
    ASSERT_EQ(r.status, 200);
    const auto page = parse(r);
    EXPECT_EQ(page.at("meta").at("total_count").as_integer(), 5);
    EXPECT_EQ(accessLines(ann, "?offset=1&limit=2"), std::vector<std::string>(all.begin() + 1, all.begin() + 3));
    EXPECT_EQ(accessLines(ann, "?offset=5"), std::vector<std::string>());
    EXPECT_EQ(page.at("objects").at(1).at("time").as_string(), "2027-01-15T08:02:00Z");

    // The log is the owner's: a (revoked or current) recipient and strangers get nothing.
    ASSERT_EQ(call("POST", "/files/" + guid + "/permissions", grantBody(bob.email), ann.authorization).status, 200);
    EXPECT_EQ(call("GET", "/files/" + guid + "/access_log", "", bob.authorization).status, 403);
    EXPECT_EQ(call("GET", "/files/" + guid + "/access_log", "", eve.authorization).status, 404);
    for (const char* bad : {"?limit=0", "?limit=501", "?offset=-1", "?offset=x", "?limit="})
        EXPECT_EQ(call("GET", "/files/" + guid + "/access_log" + bad, "", ann.authorization).status, 400) << bad;

    // The grantee list shows when the recipient last opened the file.
    EXPECT_EQ(grantees(ann).at(0).at("last_opened").as_string(), "2027-01-15T08:01:00Z");
    EXPECT_TRUE(grantees(ann).at(0).at("expires").is_null());
}

TEST_F(ApiHandlerTest, AGrantWithAnExpiryIsRefusedAfterIt)
{
    long long now = 1800000000; // 2027-01-15T08:00:00Z
    store.setClock([&now] { return now; });
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    shareFileWithKey(ann, bob);

    const auto grantUntil = [&](const std::string& expires) {
        json::value v = json::value::parse(grantBody(bob.email));
        v["expires"] = json::value::string(expires);
        return call("POST", "/files/" + guid + "/permissions", v.serialize(), ann.authorization);
    };
    for (const char* bad : {"2027-01-15T07:59:59Z", "2027-02-30", "tomorrow", "2027-01-16 10:00:00"})
        EXPECT_EQ(grantUntil(bad).status, 400) << bad;
    ASSERT_EQ(grantUntil("2027-01-16T00:00:00Z").status, 200);
    EXPECT_EQ(grantees(ann).at(0).at("expires").as_string(), "2027-01-16T00:00:00Z");
    EXPECT_FALSE(grantees(ann).at(0).at("expired").as_bool());
    EXPECT_EQ(reEncrypt(bob).status, 200);

    now += 16 * 3600;
    const auto r = reEncrypt(bob);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(errorText(r), "Your access to this file has expired");
    EXPECT_TRUE(grantees(ann).at(0).at("expired").as_bool());
    EXPECT_EQ(accessLines(ann).front(), "bob@example.org expired");

    // Granting again without an expiry gives access for good.
    ASSERT_EQ(call("POST", "/files/" + guid + "/permissions", grantBody(bob.email), ann.authorization).status, 200);
    EXPECT_EQ(reEncrypt(bob).status, 200);
    EXPECT_TRUE(grantees(ann).at(0).at("expires").is_null());
}
