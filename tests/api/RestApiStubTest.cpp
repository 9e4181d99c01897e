// RestApi against a scripted HTTPS server: the exact requests it makes and how it judges
// replies the real key server never sends. Sign-in, sign-up, passwords and re-encryption.
#include "tests/api/StubClient.h"

// --- sign-in -------------------------------------------------------------------------------

TEST_F(StubClient, FirstLogInUploadsPublicKeysThenMasterKeyThenReportsSuccess)
{
    // scriptFirstLogin answers the log-in with null master_key, salt and seed and
    // public_key_required true, so the client has to make and upload all key material before it
    // reports success.
    scriptFirstLogin();
    EXPECT_FALSE(api->IsLoggedIn());
    api->Authenticate(login, password);
    // Authenticate only starts the work; waiting for the first callback makes the checks on
    // IsLoggedIn and on the recorded requests see the finished sequence.
    ASSERT_TRUE(log.waitForAuthentications(1));
    EXPECT_EQ(log.authentications()[0], CallbackLog::Outcome(true, ""));
    EXPECT_TRUE(api->IsLoggedIn());

    // Requests come back in arrival order, so index 0 is the log-in, 1 the public keys and 2 the
    // master key; exactly three means nothing else was sent.
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/users/authenticate");
    // The log-in goes out without an Authorization header; the API key K1 only arrives in its
    // reply.
    EXPECT_EQ(requests[0].authorization, "");
    EXPECT_EQ(requests[0].contentType, "application/json");
    const value loginRequest = parse(requests[0].body);
    EXPECT_EQ(loginRequest.at(U("username")).as_string(), login);
    EXPECT_EQ(loginRequest.at(U("device")).as_string(), "unknown device");
    // The plain password never leaves the client: the expected value is recomputed with
    // deriveKeyText from the same password, login and count the client must use.
    EXPECT_EQ(loginRequest.at(U("password")).as_string(), deriveKeyText(password, login, 50000));

    const value publicKeys = parse(requests[1].body);
    const value masterKey = parse(requests[2].body);
    // Both uploads go to the user_id from the reply (42) and carry "ApiKey <login>:<api_key>",
    // with the non-ASCII login sent as UTF-8.
    for (const auto& request : {requests[1], requests[2]}) {
        EXPECT_EQ(request.method, "PATCH");
        EXPECT_EQ(request.path, "/users/42");
        EXPECT_EQ(request.authorization, std::string("ApiKey ") + login + ":K1");
    }
    // Sizes stand in for contents because the key material is random; four members means the
    // public-key upload adds nothing beyond current_password, main_public_key, salt and seed.
    EXPECT_EQ(publicKeys.size(), 4u);
    EXPECT_EQ(publicKeys.at(U("current_password")).as_string(), deriveKeyText(password, login, 50000));
    EXPECT_EQ(publicKeys.at(U("main_public_key")).as_string().size(), 3416u);
    EXPECT_EQ(publicKeys.at(U("salt")).as_string().size(), 44u);
    EXPECT_EQ(masterKey.size(), 3u);
    EXPECT_EQ(masterKey.at(U("current_password")).as_string(), deriveKeyText(password, login, 50000));
    EXPECT_EQ(masterKey.at(U("master_key")).as_string().size(), 44u);
    // Both uploads carry the same seed text, so the seed the server stores with the public key is
    // the one that goes with the master key.
    EXPECT_EQ(masterKey.at(U("seed")).as_string(), publicKeys.at(U("seed")).as_string());
    EXPECT_EQ(masterKey.at(U("seed")).as_string().size(), 88u);
    // The account takes its user id from the reply's user_id.
    EXPECT_EQ(account.userId(), 42);
}

TEST_F(StubClient, EmptyMasterKeyCountsAsMissing)
{
    // An account from before master keys: salt and seed stored, the seed under the password key.
    UserAccount earlier;
    value material = parse(R"({"master_key": "present"})");
    // createKeys fills material with a salt and seed; the reply below returns them as the server's
    // stored values, so the client has to rebuild the existing key pair rather than make a new
    // one.
    earlier.createKeys(material, login, password);
    // An empty master_key with public_key_required false must be treated like a null one: the
    // client uploads a master key, but no public key.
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
    // One PATCH only: the public key is not sent again.
    ASSERT_EQ(patches.size(), 1u);
    const value body = parse(patches[0].body);
    EXPECT_EQ(body.size(), 3u);
    EXPECT_EQ(body.at(U("master_key")).as_string().size(), 44u);
    EXPECT_NE(body.at(U("seed")).as_string(), material.at(U("seed")).as_string()) << "seed moved under the master key";
    // Equal public key bytes show the key pair was recovered from the old salt and seed.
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
    // Each case gets a new client and its own CallbackLog, so an API key or callback left by an
    // earlier case cannot decide this one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first makes the request count at the end of the loop cover this case alone.
        stub.clearRequests();
        stub.on("POST", "/users/authenticate", c.reply);
        auto client = makeApi();
        CallbackLog caseLog;
        caseLog.bind(*client);
        client->Authenticate(login, password);
        ASSERT_TRUE(caseLog.waitForAuthentications(1));
        // The pause after the first callback gives a second, duplicate report time to arrive, so
        // the exact-size check below can catch it.
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(caseLog.authentications().size(), 1u);
        EXPECT_FALSE(caseLog.authentications()[0].first);
        // An empty expected message means any non-empty text. The "status in other case" row shows
        // that "OK" is not taken as "ok" and its error text is used.
        if (*c.message)
            EXPECT_EQ(caseLog.authentications()[0].second, c.message);
        else
            EXPECT_FALSE(caseLog.authentications()[0].second.empty());
        EXPECT_FALSE(client->IsLoggedIn());
        // Only the log-in request reached the server: a rejected reply starts no key upload.
        EXPECT_EQ(stub.requests().size(), 1u) << "no key upload after a failed log-in";
    }
}

TEST_F(StubClient, AKeyUploadTheServerDoesNotAcceptFailsTheLogIn)
{
    scriptFirstLogin();
    // This later rule for the same route replaces the ok reply that scriptFirstLogin set, as the
    // expected failure shows.
    stub.on("PATCH", "/users/42", Reply{500, R"({"status": "error", "error": {"text": "disk full"}})"});
    api->Authenticate(login, password);
    ASSERT_TRUE(log.waitForAuthentications(1));
    // The server's error text reaches the callback unchanged.
    EXPECT_EQ(log.authentications()[0], CallbackLog::Outcome(false, "disk full"));

    stub.on("PATCH", "/users/42", Reply{200, "stored", "text/plain"});
    // A new client makes a second, separate log-in attempt. Here the upload gets a 200, but its
    // body is not JSON.
    auto client = makeApi();
    CallbackLog caseLog;
    caseLog.bind(*client);
    client->Authenticate(login, password);
    ASSERT_TRUE(caseLog.waitForAuthentications(1));
    EXPECT_FALSE(caseLog.authentications()[0].first) << "a non-JSON answer fails the log-in";
}

TEST_F(StubClient, UnreachableOrSilentServersEndTheLogInWithOneFailure)
{
    // Two bases are tried: the silent server, and a loopback port taken from freeLoopbackPort that
    // the test treats as closed.
    SilentServer silent;
    const int closedPort = freeLoopbackPort();
    for (const std::string& base : {silent.baseUrl(), "https://127.0.0.1:" + std::to_string(closedPort) + "/"}) {
        SCOPED_TRACE(base);
        auto options = testOptions(base, base, HttpsStub::caFile(), dir.file("q-" + std::to_string(closedPort)));
        // A 1 s time-out keeps the silent case short; the 20 s wait below leaves room for it.
        options.http.timeout = 1s;
        RestApi client(&account, options);
        CallbackLog caseLog;
        caseLog.bind(client);
        client.Authenticate(login, password);
        ASSERT_TRUE(caseLog.waitForAuthentications(1, 20s));
        // The extra pause and the exact count check that a time-out or refused connection reports
        // once, not once per failing layer.
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(caseLog.authentications().size(), 1u);
        EXPECT_FALSE(caseLog.authentications()[0].first);
        EXPECT_FALSE(caseLog.authentications()[0].second.empty());
    }
}

TEST_F(StubClient, AnUntrustedCertificateIsRefused)
{
    scriptFirstLogin();
    // An empty CA file means the stub's certificate is not trusted. Having no recorded requests
    // shows the attempt ended before any HTTP request reached the stub.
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
    // The 60 s time-out is far longer than the 100 ms the client lives, so the scope can only end
    // promptly if destruction cancels the request.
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
    // The plain ok reply says nothing about a mailed link, and that is the case the comment below
    // covers.
    stub.on("POST", "/client/signup", ok);
    api->SignUp("Ann", "Lee", login, password);
    ASSERT_TRUE(log.waitForSignUps(1));
    // A server that does not say whether it mailed a link is taken to have mailed one.
    EXPECT_EQ(log.signUps()[0], CallbackLog::Outcome(true, RestApi::SignUpVerificationSent));
    const auto requests = stub.requestsTo("POST", "/client/signup");
    ASSERT_EQ(requests.size(), 1u);
    const value body = parse(requests[0].body);
    EXPECT_EQ(body.at(U("first_name")).as_string(), "Ann");
    // As at log-in, the password field holds the derived digest, not the typed password.
    EXPECT_EQ(body.at(U("password")).as_string(), deriveKeyText(password, login, 50000));
    // The key material is made by the client at sign-up; only its presence is checked, because its
    // values are random.
    for (const char* member : {"salt", "seed", "master_key", "main_public_key"})
        EXPECT_FALSE(body.at(utility::conversions::to_string_t(member)).as_string().empty()) << member;

    // The same client signs up again against a 409 whose error text becomes the second callback's
    // message.
    stub.on("POST", "/client/signup", Reply{409, R"({"status": "error", "error": {"text": "Account exists"}})"});
    api->SignUp("Ann", "Lee", login, password);
    ASSERT_TRUE(log.waitForSignUps(2));
    EXPECT_EQ(log.signUps()[1], CallbackLog::Outcome(false, "Account exists"));
}

// --- password change -----------------------------------------------------------------------

TEST_F(StubClient, PasswordChangeIsConfirmedByAFreshLogInOrRestored)
{
    // logIn leaves the client holding API key K1 for user 42, and clears the recorded requests.
    logIn();
    const std::string newPassword = "new password";
    const std::string newDigest = deriveKeyText(newPassword, login, 50000);
    // newPasswordLogsIn picks which digest the confirming log-in accepts. changed is the expected
    // outcome. Row 2 shows that a refused PATCH fails even when the new password would log in. Row
    // 4 shows that a non-JSON reply still counts once the new password works.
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
        // The salt and master key are taken per case, because an earlier successful case has
        // already replaced the salt.
        const std::string saltBefore = account.salt();
        const std::string masterKeyBefore = account.masterKey();
        stub.on("PATCH", "/users/42", c.change);
        // The handler accepts the new digest only when newPasswordLogsIn is true, and otherwise
        // accepts only the old one, so "accepted but not confirmed" has the server keep the old
        // password.
        stub.on("POST", "/users/authenticate", [&](const HttpsStub::Request& request) {
            const bool newOne = parse(request.body).at(U("password")).as_string() == newDigest;
            return newOne == c.newPasswordLogsIn ? ok
                                                 : Reply{401, R"({"status": "error", "error": {"text": "wrong"}})"};
        });
        const std::size_t messagesBefore = log.messages().size();
        api->ChangePassword(newPassword, password);
        // The message count is checked straight after the call, so ChangePassword gives its one
        // message before it returns.
        ASSERT_EQ(log.messages().size(), messagesBefore + 1);
        // Requests build up across cases with no clearing, so back() is the PATCH of this case.
        const auto patches = stub.requestsTo("PATCH", "/users/42");
        ASSERT_FALSE(patches.empty());
        const value body = parse(patches.back().body);
        EXPECT_EQ(body.at(U("password")).as_string(), newDigest);
        EXPECT_EQ(body.at(U("current_password")).as_string(), deriveKeyText(password, login, 50000));
        EXPECT_EQ(patches.back().authorization, std::string("ApiKey ") + login + ":K1");
        // The master key stays the same in every case; only the salt changes on success, and on
        // failure the earlier salt is put back.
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
    // The status has a trailing space, and such an "ok " is refused, so the status must match
    // exactly.
    stub.on("POST", "/users/authenticate", Reply{200, R"({"status": "ok "})"});
    EXPECT_FALSE(api->CheckPassword(password));
    // A bare "ok" that is not JSON is refused too.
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
    // A 2160-byte capsule is sent base64 encoded in the body's header member, as checked at the
    // end of the loop.
    const std::string capsule(2160, '\x5a');
    const struct {
        const char* name;
        Reply reply;
        const char* result;
        // The error column is matched as a prefix. The "key not made yet" row shows that a reason
        // of "key not authorized yet" adds a guidance sentence after the server's text. A reply
        // with no text gives the whole body as the message.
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
        // An empty error column means the call must return the header from the reply.
        if (!*c.error) {
            EXPECT_EQ(api->ReEncryptCapsule("AbCdEfGhIjKl", capsule), c.result);
        } else {
            try {
                api->ReEncryptCapsule("AbCdEfGhIjKl", capsule);
                ADD_FAILURE() << "no exception";
            } catch (const FileAccessService::Refused& refused) {
                // rfind with position 0 only finds a match at the start, so this is a starts-with
                // test.
                EXPECT_EQ(std::string(refused.what()).rfind(c.error, 0), 0u) << refused.what();
            }
        }
        EXPECT_EQ(log.errors().size(), errorsBefore);
        const auto requests = stub.requestsTo("POST", "/re_encrypt");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].authorization, std::string("ApiKey ") + login + ":K1");
        const value body = parse(requests[0].body);
        // The file id is passed through unchanged as the GUID member.
        EXPECT_EQ(body.at(U("GUID")).as_string(), "AbCdEfGhIjKl");
        EXPECT_EQ(body.at(U("header")).as_string(), base64Encode(capsule));
    }
}

// A server that stops answering is told once (the tray then shows "(offline)"), and a grant
// made meanwhile says that it waits in the queue.
TEST_F(StubClient, ALostServerIsToldOnceAndAChangeMadeMeanwhileSaysItIsQueued)
{
    // A port from freeLoopbackPort that nothing in the test serves, so every request to this base
    // fails.
    const std::string away = "https://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/";
    auto options = testOptions(away, away, HttpsStub::caFile(), dir.file("lostQueue"));
    options.http.timeout = 5s;
    RestApi lost(&account, options);
    CallbackLog lostLog;
    lostLog.bind(lost);
    std::mutex mutex;
    std::vector<bool> changes;
    // The callback may run on another thread, hence the mutex around the vector it fills.
    lost.onReachabilityChanged = [&](bool reachable) {
        std::lock_guard<std::mutex> lock(mutex);
        changes.push_back(reachable);
    };
    // Two failed calls give one false in changes: a change in reachability is reported once, not
    // once per failure.
    for (int i = 0; i < 2; ++i)
        EXPECT_THROW(lost.ReEncryptCapsule("AbCdEfGhIjKl", std::string(2160, '\x5a')), FileAccessService::Refused);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(changes, std::vector<bool>{false});
    }
    // A grant made while the server is out of reach goes to the queue, is reported with a message,
    // and stays pending.
    lost.GrantAccess("AbCdEfGhIjKl", {"bo@x.org"}, "");
    ASSERT_TRUE(lostLog.waitForMessages(1));
    EXPECT_EQ(lostLog.messages()[0].rfind("The grant is queued: the key server cannot be reached now.", 0), 0u)
        << lostLog.messages()[0];
    EXPECT_EQ(lost.Queue().pending().size(), 1u);
}
