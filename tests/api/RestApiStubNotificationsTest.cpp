// RestApi against a scripted HTTPS server: notifications, the proxy keys that answer them and
// the poller.
#include "tests/api/StubClient.h"

// --- notifications -------------------------------------------------------------------------

namespace {

// Builds the scripted reply to the unread-notifications request. The only "create proxy key" entry
// comes last, after one of another kind and one with no action_type, so a test can check that the
// client skips those two and still reaches the third. recipientKey arrives as raw bytes and is
// base64-encoded into the memo's public_key.
std::string notificationList(const std::string& recipientKey)
{
    value proxy = parse(R"({"action_type": "create proxy key", "resource_uri": "users/42/notifications/9",
                            "memo": {"contact_id": 5, "first_name": "Bo", "last_name": "Lind", "email": "bo@x.org"}})");
    // The key is only known at run time, so it is added after parsing; base64 keeps raw bytes
    // valid inside a JSON string.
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

// The same flow runs for a 202 and a 400 reply to the key upload. The expectations are identical
// for both, so with either status the contact is reported and notification 9 is marked done.
TEST_F(StubClient, AProxyKeyNotificationIsAnsweredReportedAndMarkedDone)
{
    UserAccount recipient;
    value material = value::object();
    // createKeys fills material and gives the recipient a key pair; only its public key is used
    // here, as the key the proxy key is made for.
    recipient.createKeys(material, "bo@x.org", "pw");
    logIn();

    for (int status : {202, 400}) {
        SCOPED_TRACE(status);
        // Requests from the previous pass are cleared, so each pass counts exactly one upload and
        // one done-marking PATCH.
        stub.clearRequests();
        // Messages build up across passes, so the wait is counted from the number seen before this
        // pass.
        const std::size_t messagesBefore = log.messages().size();
        stub.on("GET", "/users/42/notifications?is_done=False",
                Reply{200, notificationList(recipient.publicKey()->toBytes())});
        stub.on("PATCH", "/users/42/contacts/5", Reply{status, R"({"status": "ok"})"});
        stub.on("PATCH", "/users/42/notifications/9", ok);
        {
            // The poller lives only in this block, and leaving the block destroys it, so the
            // checks below run with no poll in progress. The 60-second interval means only the
            // first poll falls within a pass.
            Notifications poller(api.get(), &account);
            poller.setPollInterval(60s);
            poller.Start();
            ASSERT_TRUE(log.waitForMessages(messagesBefore + 1));
            // The message can appear before notification 9 is marked done, so the test also waits
            // for that PATCH.
            ASSERT_TRUE(log.waitFor(
                [&](const CallbackLog&) { return !stub.requestsTo("PATCH", "/users/42/notifications/9").empty(); }));
        }
        EXPECT_EQ(
            log.messages().back(),
            "Bo Lind(bo@x.org) was added to your circle of trust and can now open the files you shared with them");
        const auto uploads = stub.requestsTo("PATCH", "/users/42/contacts/5");
        ASSERT_EQ(uploads.size(), 1u);
        // The upload carries the API-key header of the session opened by logIn().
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

// Every upload fails here. The test waits for a second upload, which shows that the notification
// was fetched again on a later poll rather than dropped. Meanwhile no message is shown and
// notification 9 is never marked done.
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
        // A 100 ms interval makes the second poll come soon after the first.
        poller.setPollInterval(100ms);
        poller.Start();
        ASSERT_TRUE(log.waitFor(
            [&](const CallbackLog&) { return stub.requestsTo("PATCH", "/users/42/contacts/5").size() >= 2; }));
    }
    EXPECT_TRUE(log.messages().empty());
    EXPECT_TRUE(stub.requestsTo("PATCH", "/users/42/notifications/9").empty());
}

// Without a log-in nothing reaches the server. Over about ten 20 ms intervals the poller sends no
// request, and a direct GetNotifications call returns nothing without sending one either.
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
    // A bare array, an "objects" field that is not an array, a non-JSON body and an error status
    // must each give an empty list rather than a throw.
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
    // The poller is held in a unique_ptr so it can be destroyed at a chosen moment. The wait for a
    // first request makes sure its thread is already polling when reset() is called.
    auto poller = std::make_unique<Notifications>(api.get(), &account);
    poller->Start();
    ASSERT_TRUE(log.waitFor([&](const CallbackLog&) { return !stub.requests().empty(); }));
    const auto before = std::chrono::steady_clock::now();
    poller.reset();
    // The 5-second pause between polls is interrupted.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}
