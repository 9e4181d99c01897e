// RestApi against a scripted HTTPS server: the queue of requests sent later.
#include "tests/api/StubClient.h"

// --- the queue -----------------------------------------------------------------------------

TEST_F(StubClient, QueuedRegistrationAndGrantAreSentInOrderAfterLogIn)
{
    // This flag is shared by the stub handlers. The GET for the file answers 404 until POST /files
    // has arrived, so a grant checked before its registration was sent would find no file.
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
    // An empty recipient list adds no row, which is why only two rows are pending.
    api->GrantAccess("AbCdEfGhIjKl", {}, "an empty list queues nothing");
    ASSERT_EQ(api->Queue().pending().size(), 2u);
    // The pause gives any sending thread time to act; nothing may reach the server while signed
    // out.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(stub.requests().empty());

    logIn();
    // The grant's message, naming both addresses joined by a comma, comes only once the queue has
    // been sent after logIn.
    ASSERT_TRUE(log.waitForMessages(1));
    EXPECT_EQ(log.messages()[0],
              "You just authorized \"bo@x.org,cy@x.org\" to decrypt your file. The encrypted file should be "
              "shared with these recipients separately via your preferred way");
    EXPECT_TRUE(api->Queue().pending().empty());

    // Only POSTs are collected for the order check, because the GETs that look up the file come in
    // between them.
    const auto requests = stub.requests();
    std::vector<std::string> order;
    for (const auto& request : requests)
        if (request.method == "POST")
            order.push_back(request.path);
    EXPECT_EQ(order, (std::vector<std::string>{"/files", "/files/AbCdEfGhIjKl/permissions"}));
    const auto grants = stub.requestsTo("POST", "/files/AbCdEfGhIjKl/permissions");
    ASSERT_EQ(grants.size(), 1u);
    // The test pins the content type and the API-key header that the grant is sent with.
    EXPECT_EQ(grants[0].contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(grants[0].authorization, std::string("ApiKey ") + login + ":K1");
    const value grant = parse(grants[0].body);
    EXPECT_EQ(grant.at(U("memo")).at(U("notes")).as_string(), "It's the report");
    EXPECT_EQ(grant.at(U("invitee_emails")).as_string(), "bo@x.org,cy@x.org");
}

// Two rows never succeed here: the registration's 200 reply is not JSON, and the grant's file
// stays 404. Both stay pending and are retried, as the second POST /files shows. The grant itself
// is never posted, and no message is given.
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
    // When final is set, the status sends the row to the failed list with the server's reason and
    // it is never sent again. The other statuses leave the row pending and retried.
    struct Case {
        int status;
        bool final;
    };
    const Case cases[] = {{400, true},  {403, true},  {409, true}, {401, false},
                          {408, false}, {429, false}, {503, false}};
    logIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Each case gets its own 12-character file id, for example "S400xxxxxxxx", so routes and
        // counts from earlier passes do not mix in.
        const std::string guid = "S" + std::to_string(c.status) + "xxxxxxxx";
        const std::string reason = "reason " + std::to_string(c.status);
        std::atomic<int> posts{0};
        stub.on("GET", "/files/" + guid, ok);
        // c is captured by value; reason and posts are captured by reference and stay valid
        // because each pass waits on its own handler before moving on.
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
            // The pause leaves time for a resend, which must not happen.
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

// After three successful log-ins, three rows are posted once each. A second loop working the same
// queue would show up as extra posts, and the 100 ms handler widens the window for such an
// overlap.
TEST_F(StubClient, OnlyOneQueueLoopRunsAfterSeveralLogIns)
{
    logIn();
    std::atomic<int> posts{0};
    stub.on("POST", "/files", [&](const HttpsStub::Request&) {
        ++posts;
        std::this_thread::sleep_for(100ms);
        return ok;
    });
    // i counts authentications: the fixture's logIn() was the first, so these are the second and
    // third.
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
    // A second stub with its own address; a row queued with its URL belongs to that server.
    HttpsStub other;
    other.on("POST", "/files", ok);
    stub.on("POST", "/files", ok);
    // QueueRequest takes a full URL, so this row targets other while the client logs in to stub.
    api->QueueRequest(other.baseUrl() + "files", registrationBody("o.velm", "/tmp", "OOOOOOOOOOOO", "hash"));
    api->RegisterFile("s.velm", "/tmp", "SSSSSSSSSSSS", "hash");
    logIn();
    // Only the row for stub is sent. The other row stays pending with its URL unchanged, and other
    // receives nothing.
    ASSERT_TRUE(log.waitFor([&](const CallbackLog&) { return api->Queue().pending().size() == 1; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(other.requests().empty());
    EXPECT_EQ(api->Queue().pending()[0].url, other.baseUrl() + "files");
}
