/*
 * Tests the account side of the API handler: logging in with a password digest to get stored key
 * material and an API key, changing a password or keys only with the current password, signing
 * out, key expiry, the ApiKey header checked on every authenticated route, canonical e-mail
 * addresses, strict parsing of JSON request bodies, the body size limit, routing and the public
 * version list. Accounts come from the fixture's signUp, account and login helpers, and an
 * authenticated call carries "ApiKey <address>:<key>", as the header splitting in these tests
 * shows.
 */
#include "ApiHandlerFixture.h"

// --- Log-in ---------------------------------------------------------------------------

TEST_F(ApiHandlerTest, LoginReturnsStoredKeyMaterialAndAUsableApiKey)
{
    // An account signed up with true returns salt, seed and master key of 32, 64 and 32 bytes,
    // filled with 's', 'e' and 'm', as the checks below show.
    ASSERT_EQ(signUp("ann@example.org", true).status, 201);
    json::value body = json::value::object();
    body["username"] = json::value::string("ann@example.org");
    body["password"] = json::value::string("digest-of-ann@example.org");
    // An unrecognised device name does not stop the login.
    body["device"] = json::value::string("unknown device");
    const auto r = call("POST", "/users/authenticate", body.serialize());
    ASSERT_EQ(r.status, 200) << r.body;
    const auto j = parse(r);
    EXPECT_EQ(j.at("status").as_string(), "ok");
    EXPECT_TRUE(j.at("user_id").is_integer());
    EXPECT_FALSE(j.at("public_key_required").as_bool());
    EXPECT_EQ(j.at("salt").as_string(), ServerCrypto::base64Encode(std::string(32, 's')));
    EXPECT_EQ(j.at("seed").as_string(), ServerCrypto::base64Encode(std::string(64, 'e')));
    EXPECT_EQ(j.at("master_key").as_string(), ServerCrypto::base64Encode(std::string(32, 'm')));
    // 22 Base64 characters carry 132 bits, so this length means the key holds at least 128.
    EXPECT_GE(j.at("api_key").as_string().size(), 22u); // at least 128 bits
    // The key itself is never stored, only its hash.
    EXPECT_EQ(logText.str().find(j.at("api_key").as_string()), std::string::npos);
}

TEST_F(ApiHandlerTest, AccountWithoutKeysAsksForThemAndGetsThemBackAfterUpload)
{
    json::value noKeys = json::value::object();
    noKeys["first_name"] = json::value::string("B");
    noKeys["last_name"] = json::value::string("C");
    noKeys["email"] = json::value::string("plain@example.org");
    noKeys["password"] = json::value::string("digest-of-plain@example.org");
    // A portal sign-up with no key members creates an account that has no keys.
    ASSERT_EQ(portal.respond(KeyServerTest::request("POST", "/client/signup", noKeys.serialize())).status, 201);

    const auto s = login("plain@example.org");
    json::value body = json::value::object();
    body["username"] = json::value::string("plain@example.org");
    body["password"] = json::value::string("digest-of-plain@example.org");
    auto j = parse(call("POST", "/users/authenticate", body.serialize()));
    // Until keys are uploaded, the login asks for a public key and returns a null master_key.
    EXPECT_TRUE(j.at("public_key_required").as_bool());
    EXPECT_TRUE(j.at("master_key").is_null());

    json::value keys = json::value::object();
    keys["main_public_key"] = json::value::string(ServerCrypto::base64Encode(vectors().ownerPublicKey));
    keys["seed"] = json::value::string("c2VlZA==");
    keys["salt"] = json::value::string("c2FsdA==");
    // The first PATCH sets public key, seed and salt; the second sets the master key and
    // overwrites the seed, so the next login must return the later seed.
    ASSERT_EQ(patchOwnRecord(s, keys).status, 200);
    json::value master = json::value::object();
    master["master_key"] = json::value::string("bWFzdGVy");
    master["seed"] = json::value::string("c2VlZDI=");
    ASSERT_EQ(patchOwnRecord(s, master).status, 200);

    j = parse(call("POST", "/users/authenticate", body.serialize()));
    EXPECT_FALSE(j.at("public_key_required").as_bool());
    EXPECT_EQ(j.at("salt").as_string(), "c2FsdA==");
    EXPECT_EQ(j.at("seed").as_string(), "c2VlZDI=");
    EXPECT_EQ(j.at("master_key").as_string(), "bWFzdGVy");
}

TEST_F(ApiHandlerTest, WrongCredentialsAreRefusedAlike)
{
    ASSERT_EQ(signUp("ann@example.org", true).status, 201);
    // A wrong password, an unknown address and an empty password all get the same 401 and text, so
    // a caller cannot tell an unknown address from a wrong password.
    for (const auto& [user, password] :
         std::vector<std::pair<std::string, std::string>>{{"ann@example.org", "wrong"},
                                                          {"nobody@example.org", "digest-of-nobody@example.org"},
                                                          {"ann@example.org", ""}}) {
        json::value body = json::value::object();
        body["username"] = json::value::string(user);
        body["password"] = json::value::string(password);
        const auto r = call("POST", "/users/authenticate", body.serialize());
        EXPECT_EQ(r.status, 401) << user;
        EXPECT_EQ(errorText(r), "Invalid e-mail address or password");
    }
}

namespace {

// A member of an account's record that only the current password may change, with a new value.
struct KeyMaterialChange {
    // member names one PATCH body member; value is well-formed, so only the missing or wrong proof
    // can cause a refusal.
    const char* member;
    std::string value;
};

// Five changes, one for each member that needs current_password; each is sent on its own below.
std::vector<KeyMaterialChange> keyMaterialChanges()
{
    return {{"password", "new-digest"},
            {"salt", "QUFBQQ=="},
            {"seed", "QUFBQQ=="},
            {"master_key", "QUFBQQ=="},
            {"main_public_key", ServerCrypto::base64Encode(vectors().ownerPublicKey)}};
}

} // namespace

TEST_F(ApiHandlerTest, PasswordAndKeyMaterialChangeOnlyWithTheCurrentPassword)
{
    const auto ann = account("ann@example.org");
    const std::string path = "/users/" + std::to_string(ann.userId);
    // before is a copy of the stored record, compared field by field after the refused attempts.
    const auto before = *store.userById(ann.userId);
    // Without proof, or with a wrong one, nothing changes (a stolen API key alone takes nothing).
    for (const KeyMaterialChange& c : keyMaterialChanges()) {
        // The empty string leaves current_password out entirely, and "wrong-digest" sends a wrong
        // one: ten requests, each 403.
        for (const char* proof : {"", "wrong-digest"}) {
            json::value body = json::value::object();
            body[c.member] = json::value::string(c.value);
            if (*proof)
                body["current_password"] = json::value::string(proof);
            const auto r = call("PATCH", path, body.serialize(), ann.authorization);
            EXPECT_EQ(r.status, 403) << c.member << " " << proof;
        }
    }
    const auto unchanged = *store.userById(ann.userId);
    EXPECT_EQ(unchanged.passwordVerifier, before.passwordVerifier);
    EXPECT_EQ(unchanged.masterKey, before.masterKey);
    EXPECT_EQ(unchanged.seed, before.seed);
    EXPECT_EQ(unchanged.mainPublicKey, before.mainPublicKey);
    // No refused change wrote a key-history entry.
    EXPECT_TRUE(store.keyHistory(ann.userId).empty());

    // With the current password the change goes through and every other session ends.
    const auto otherDevice = login("ann@example.org");
    json::value change = json::value::object();
    change["salt"] = json::value::string("bmV3c2FsdA==");
    change["master_key"] = json::value::string("bmV3bWFzdGVy");
    change["password"] = json::value::string("new-digest");
    ASSERT_EQ(patchOwnRecord(ann, change).status, 200);
    EXPECT_EQ(call("GET", notificationsPath(ann), "", ann.authorization).status, 200) << "the caller's key stays";
    // The other device's key is refused after the change.
    EXPECT_EQ(call("GET", notificationsPath(otherDevice), "", otherDevice.authorization).status, 401);

    // The old password no longer logs in.
    EXPECT_EQ(authenticate("ann@example.org", "digest-of-ann@example.org").status, 401);
    const auto r = authenticate("ann@example.org", "new-digest");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(parse(r).at("salt").as_string(), "bmV3c2FsdA==");
    EXPECT_EQ(parse(r).at("master_key").as_string(), "bmV3bWFzdGVy");

    // The values before the change are kept, and an operator can put them back.
    const auto history = store.keyHistory(ann.userId);
    // The one successful change wrote one entry, holding the master key and password verifier from
    // before it.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].masterKey, before.masterKey);
    EXPECT_EQ(history[0].passwordVerifier, before.passwordVerifier);
    ASSERT_TRUE(store.restoreKeyHistory(ann.userId, history[0].id));
    // An entry id under another account's user id is refused.
    EXPECT_FALSE(store.restoreKeyHistory(ann.userId + 1, history[0].id)) << "another account's entry";
    const auto restored = authenticate("ann@example.org", "digest-of-ann@example.org");
    ASSERT_EQ(restored.status, 200);
    EXPECT_EQ(parse(restored).at("master_key").as_string(), *before.masterKey);
    EXPECT_EQ(call("GET", notificationsPath(ann), "", ann.authorization).status, 401) << "restoring ends every session";
    EXPECT_EQ(store.keyHistory(ann.userId).size(), 2u) << "the replaced values are kept too";
}

TEST_F(ApiHandlerTest, SignOutEndsTheCallersSessionOrEverySession)
{
    const auto laptop = account("ann@example.org");
    const auto phone = login("ann@example.org");
    const auto desk = login("ann@example.org");
    // A header whose key does not match is 401 and ends no session.
    EXPECT_EQ(call("DELETE", "/users/authenticate", "", "ApiKey ann@example.org:not-a-key").status, 401);
    EXPECT_EQ(call("DELETE", "/users/authenticate", "", laptop.authorization).status, 200);
    EXPECT_EQ(call("GET", notificationsPath(laptop), "", laptop.authorization).status, 401);
    // The ended key is no longer valid, so a second sign-out with it is 401.
    EXPECT_EQ(call("DELETE", "/users/authenticate", "", laptop.authorization).status, 401);
    // A plain sign-out ended only laptop's session; phone's still works.
    EXPECT_EQ(call("GET", notificationsPath(phone), "", phone.authorization).status, 200);

    // ?all=true from phone ends every session of ann, including desk, which was never used.
    EXPECT_EQ(call("DELETE", "/users/authenticate?all=true", "", phone.authorization).status, 200);
    EXPECT_EQ(call("GET", notificationsPath(phone), "", phone.authorization).status, 401);
    EXPECT_EQ(call("GET", notificationsPath(desk), "", desk.authorization).status, 401);
}

TEST_F(ApiHandlerTest, AnIdleKeyExpiresAndAKeyInUseDoesNot)
{
    // The store reads time from this clock, so the test moves time forward by changing now.
    long long now = 1000000;
    store.setClock([&now] { return now; });
    const auto used = account("ann@example.org");
    const auto idle = login("ann@example.org");
    // Twenty-five more sessions are opened and never used.
    for (int i = 0; i < 25; ++i)
        login("ann@example.org");
    // used is called once a day for 40 days and stays valid, while idle, unused since login, goes
    // 40 days idle and is refused.
    for (int day = 0; day < 40; ++day) {
        now += 24 * 3600;
        ASSERT_EQ(call("GET", notificationsPath(used), "", used.authorization).status, 200) << day;
    }
    EXPECT_EQ(call("GET", notificationsPath(idle), "", idle.authorization).status, 401);
}

// --- API key on every authenticated route ----------------------------------------------

TEST_F(ApiHandlerTest, EveryAuthenticatedRouteRefusesBadApiKeys)
{
    const auto s = account("ann@example.org");
    // key is the text after the first colon of the valid header: the raw API key.
    const std::string key = s.authorization.substr(s.authorization.find(':') + 1);
    // Each bad header differs from a valid one in one way.
    const std::vector<std::string> bad = {
        "",
        "ApiKey ann@example.org:wrong",
        "ApiKey other@example.org:" + key, // a valid key with someone else's login
        "apikey ann@example.org:" + key, // wrong scheme spelling
        "ApiKey ann@example.org" + key, // no colon
        "ApiKey ann@example.org:",
        "Bearer " + key,
    };
    // Some routes name ids that need not exist, such as contact 1 and notification 1; every route
    // must still answer 401.
    const std::vector<std::pair<std::string, std::string>> routes = {
        {"GET", notificationsPath(s)},
        {"PATCH", "/users/" + std::to_string(s.userId)},
        {"PATCH", "/users/" + std::to_string(s.userId) + "/contacts/1"},
        {"PATCH", "/users/" + std::to_string(s.userId) + "/notifications/1"},
        {"POST", "/files"},
        {"GET", "/files/" + guid},
        {"POST", "/files/" + guid + "/permissions"},
        {"GET", "/files/" + guid + "/permissions"},
        {"POST", "/files/" + guid + "/revocations"},
        {"GET", "/files/" + guid + "/access_log"},
        {"POST", "/users/" + std::to_string(s.userId) + "/revocations"},
        {"POST", "/re_encrypt"},
    };
    // 7 headers on 12 routes give 84 requests, each with body "{}" and each expected to be 401.
    for (const auto& auth : bad)
        for (const auto& [method, path] : routes) {
            const auto r = call(method, path, "{}", auth);
            EXPECT_EQ(r.status, 401) << method << " " << path << " with " << auth;
        }
    // The valid header still works, so the refusals came from the headers.
    EXPECT_EQ(call("GET", notificationsPath(s), "", s.authorization).status, 200);
}

TEST_F(ApiHandlerTest, LoginNameIsComparedWithoutRegardToLetterCase)
{
    const auto s = account("ann@example.org");
    const std::string key = s.authorization.substr(s.authorization.find(':') + 1);
    // The login part of the header may differ in letter case; the key is unchanged.
    EXPECT_EQ(call("GET", notificationsPath(s), "", "ApiKey Ann@Example.org:" + key).status, 200);
}

// An address is stored, looked up and budgeted in one canonical form: look-alike spellings
// reach the same account and the same budget key, an address with an invisible character
// cannot be signed up, and a look-alike of a taken address is taken.
TEST_F(ApiHandlerTest, AddressesHaveOneCanonicalForm)
{
    // Signed up in mixed case, the address is stored in lower case.
    const auto bob = account("Bob@Example.org");
    EXPECT_EQ(store.verifiedUserByEmail("bob@example.org")->email, "bob@example.org");
    // Case variants and two spellings given as escaped bytes must each resolve through
    // passwordAccount to the canonical address and log in to bob's account.
    for (const std::string name :
         {"bob@example.org", "BOB@EXAMPLE.ORG", "\xef\xbd\x82ob@example.org", "b\xc2\xadob@example.org"}) {
        json::value body = json::value::object();
        body["username"] = json::value::string(name);
        body["password"] = json::value::string("digest-of-Bob@Example.org");
        const auto request = KeyServerTest::request("POST", "/users/authenticate", body.serialize());
        // passwordAccount gives the canonical address the handler derives from the request body.
        EXPECT_EQ(api.passwordAccount(request), std::optional<std::string>("bob@example.org")) << name;
        const auto r = api.respond(request);
        ASSERT_EQ(r.status, 200) << name << r.body;
        EXPECT_EQ(parse(r).at("user_id").as_integer(), bob.userId) << name;
    }
    EXPECT_EQ(signUp("\xef\xbd\x82ob@example.org", true).status, 409);
    // An address holding an invisible character is refused, and no account appears under the same
    // address with that character dropped.
    const auto invisible = signUp("ca\xe2\x80\x8brol@example.org", true);
    EXPECT_EQ(invisible.status, 400);
    EXPECT_EQ(errorText(invisible), "The e-mail address holds invisible characters; please type it again");
    EXPECT_FALSE(store.userByEmail("carol@example.org"));
}

// --- Request bodies and routes ---------------------------------------------------------

TEST_F(ApiHandlerTest, MalformedBodiesAreClearErrors)
{
    const auto s = account("ann@example.org");
    // Each body must give 400 with its exact text: comments, trailing data, trailing commas,
    // single quotes, leading zeros, \x escapes and raw tabs are all refused as not valid JSON.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "The request body is empty; a JSON object is expected"},
        {"not json", "The request body is not valid JSON"},
        {"{\"GUID\": ", "The request body is not valid JSON"},
        {"[1, 2]", "The request body must be a JSON object"},
        {"\"text\"", "The request body must be a JSON object"},
        {std::string(200, '[') + std::string(200, ']'), "The request body is nested too deeply"},
        // Comments would hide the nesting from any count that reads the text as JSON does not.
        {"{\"x\":/*\"*/" + std::string(40, '[') + std::string(40, ']') + "/*\"*/}",
         "The request body is not valid JSON"},
        {"{\"GUID\": \"a\"} // comment", "The request body is not valid JSON"},
        {"{\"GUID\": /* comment */ \"a\"}", "The request body is not valid JSON"},
        {"{\"GUID\": \"a\"} {\"GUID\": \"b\"}", "The request body is not valid JSON"},
        {"{\"GUID\": \"a\"}x", "The request body is not valid JSON"},
        {"{\"GUID\": \"a\",}", "The request body is not valid JSON"},
        {"{\"GUID\": 'a'}", "The request body is not valid JSON"},
        {"{\"GUID\": 01}", "The request body is not valid JSON"},
        {"{\"GUID\": \"\\x41\"}", "The request body is not valid JSON"},
        {"{\"GUID\": \"tab\there\"}", "The request body is not valid JSON"},
        {"{\"x\": " + std::string(32, '[') + std::string(32, ']') + "}", "The request body is nested too deeply"},
        {"{\"name\": \"\xff\xfe\"}", "The request body is not valid UTF-8"},
        {"{\"GUID\": 12}", "\"GUID\" must be a string"},
    };
    // Nesting counts the outer object: 32 arrays inside it make 33 levels and are refused, while
    // the next test's 31 make 32 and pass.
    for (const auto& [body, text] : cases) {
        const auto r = call("POST", "/files", body, s.authorization);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(errorText(r), text) << body;
        // Errors are sent as JSON even when the request body was not JSON.
        EXPECT_EQ(r.contentType, "application/json");
    }
}

// Strict JSON is still read whole: brackets inside strings do not count as nesting, 32 levels
// are allowed, escapes and every number form are taken, whitespace may surround the value.
TEST_F(ApiHandlerTest, StrictJsonBodiesAreRead)
{
    const auto s = account("ann@example.org");
    // Each body is valid strict JSON whose GUID is a number, so reaching the GUID type error shows
    // the whole body was parsed.
    const std::vector<std::string> bodies = {
        "{\"GUID\": 12, \"name\": \"" + std::string(100, '[') + "\"}",
        "{\"GUID\": 12, \"x\": " + std::string(31, '[') + std::string(31, ']') + "}",
        "{\"GUID\": 12, \"x\": [-0, 1.5e+3, 2E-2, true, false, null, {}, [], \"\\u00e9\\n\\/\\\"\"]}",
        " \r\n\t{\"GUID\" : 12 }\n ",
    };
    for (const auto& body : bodies) {
        const auto r = call("POST", "/files", body, s.authorization);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(errorText(r), "\"GUID\" must be a string") << body;
    }
}

TEST_F(ApiHandlerTest, OversizedBodyIsRefusedBeforeAnythingElse)
{
    // One byte over maxBodySize is refused with 413 on size alone, and the error is still a JSON
    // object.
    const auto r = call("POST", "/users/authenticate", std::string(RequestHandler::maxBodySize + 1, ' '));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(parse(r).at("status").as_string(), "error");
    // Exactly at the limit the body is read (and found to be no JSON object).
    EXPECT_EQ(call("POST", "/users/authenticate", std::string(RequestHandler::maxBodySize, ' ')).status, 400);
}

TEST_F(ApiHandlerTest, UnknownRoutesAndWrongMethods)
{
    const auto s = account("ann@example.org");
    // No route, a non-numeric user id, too many segments, a collection without an id, and a
    // 20-digit user id beyond the signed 64-bit range all answer 404.
    for (const std::string path : {"/", "/nothing", "/users", "/users/abc/notifications", "/files/a/b/c",
                                   "/users/1/contacts", "/re_encrypt/x", "/users/99999999999999999999"})
        EXPECT_EQ(call("GET", path, "", s.authorization).status, 404) << path;
    // A known path with a method it does not take is 405; /users/authenticate gives that answer
    // without any key.
    EXPECT_EQ(call("GET", "/users/authenticate").status, 405);
    EXPECT_EQ(call("DELETE", "/files/" + guid, "", s.authorization).status, 405);
    EXPECT_EQ(call("GET", "/re_encrypt", "", s.authorization).status, 405);
}

TEST_F(ApiHandlerTest, VersionListNeedsNoLogin)
{
    // Requested with no authorization header.
    const auto r = call("GET", "/app/versions");
    ASSERT_EQ(r.status, 200);
    const auto windows = parse(r).at("objects").at("windows");
    EXPECT_EQ(windows.at("version").as_string(), "1.2.0.5");
    EXPECT_EQ(windows.at("link").as_string(), "VelmoraInstaller.exe");
}

// --- Users -----------------------------------------------------------------------------

TEST_F(ApiHandlerTest, OnlyTheUserChangesTheirRecord)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    json::value change = json::value::object();
    change["password"] = json::value::string("taken-over");
    // bob's key on ann's path is refused, and the login after it shows ann's password is
    // unchanged.
    const auto r = call("PATCH", "/users/" + std::to_string(ann.userId), change.serialize(), bob.authorization);
    EXPECT_EQ(r.status, 403);
    json::value body = json::value::object();
    body["username"] = json::value::string("ann@example.org");
    body["password"] = json::value::string("digest-of-ann@example.org");
    EXPECT_EQ(call("POST", "/users/authenticate", body.serialize()).status, 200);
}

TEST_F(ApiHandlerTest, KeyMaterialMustBeBase64AndThePublicKeyWholeSize)
{
    const auto s = account("ann@example.org");
    const std::string path = "/users/" + std::to_string(s.userId);
    // Base64 is strict, so a trailing escaped newline fails, and the public key's size is checked
    // after decoding.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"seed\": \"not base64!\"}", "\"seed\" is not valid Base64"},
        {"{\"salt\": \"YWJj\\n\"}", "\"salt\" is not valid Base64"},
        {"{\"master_key\": 5}", "\"master_key\" must be a string"},
        {"{\"main_public_key\": \"YWJj\"}", "\"main_public_key\" must hold 2560 bytes"},
        {"{\"password\": \"\"}", "\"password\" must not be empty"},
    };
    for (const auto& [body, text] : cases) {
        const auto r = call("PATCH", path, body, s.authorization);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(errorText(r), text);
    }
    // JSON null (what the client sends for a member it lacks) changes nothing.
    EXPECT_EQ(call("PATCH", path, "{\"seed\": null}", s.authorization).status, 200);
    // The seed still holds the 64 'e' bytes it was given at sign-up.
    EXPECT_EQ(store.userById(s.userId)->seed, ServerCrypto::base64Encode(std::string(64, 'e')));
}
