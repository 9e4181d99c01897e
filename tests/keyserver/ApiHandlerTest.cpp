#include "HandlerFixture.h"
#include "pre/PublicKey.h"
#include "pre/ReEncryptionKey.h"
#include "pre/RegistrationProof.h"
#include "tests/support/OffSubgroupKey.h"
#include "tests/support/PreVectors.h"

#include <tuple>

using KeyServerTest::keyHashOf;
using KeyServerTest::vectors;
namespace json = web::json;

namespace {
const std::string guid = "AAECAwQFBgcI"; // Base64URL of 9 bytes

std::string fileBody(const std::string& g, const std::string& capsule)
{
    json::value v = json::value::object();
    v["name"] = json::value::string("report.pdf.AAECAwQFBgcI.velm");
    v["path"] = json::value::string("/home/a/Documents");
    v["GUID"] = json::value::string(g);
    v["encrypted_file_key_hash"] = json::value::string(keyHashOf(capsule));
    v["digest"] = json::value::string("invalid digest");
    return v.serialize();
}

// fileBody with "capsule" and "capsule_proof": the proof, made with the reference capsule's k,
// that account `registrant` made `capsule` for `proofGuid`.
std::string provedFileBody(const std::string& g, long long registrant, const std::string& capsule = vectors().capsule,
                           const std::string& proofGuid = guid)
{
    const auto proof = RegistrationProof::prove(bls24::Big::fromHex(vectorHex("scenario/k")), vectors().capsule,
                                                proofGuid, registrant);
    json::value v = json::value::parse(fileBody(g, capsule));
    v["capsule"] = json::value::string(ServerCrypto::base64Encode(capsule));
    v["capsule_proof"] = json::value::string(ServerCrypto::base64Encode(proof.toBytes()));
    return v.serialize();
}

std::string grantBody(const std::string& emails, const std::string& notes = std::string())
{
    json::value v = json::value::object();
    v["invitee_emails"] = json::value::string(emails);
    if (!notes.empty()) {
        v["memo"] = json::value::object();
        v["memo"]["notes"] = json::value::string(notes);
    }
    return v.serialize();
}

std::string reEncryptBody(const std::string& g, const std::string& capsule)
{
    json::value v = json::value::object();
    v["GUID"] = json::value::string(g);
    v["header"] = json::value::string(ServerCrypto::base64Encode(capsule));
    return v.serialize();
}

std::string revokeBody(const std::string& emails)
{
    json::value v = json::value::object();
    v["emails"] = json::value::string(emails);
    return v.serialize();
}

// A grant or revocation body with the time the owner made it.
std::string decidedAt(std::string body, const std::string& time)
{
    json::value v = json::value::parse(body);
    v["decided_at"] = json::value::string(time);
    return v.serialize();
}

std::string proxyKeyBody(const std::string& key)
{
    json::value v = json::value::object();
    v["proxy_key"] = json::value::string(ServerCrypto::base64Encode(key));
    return v.serialize();
}
} // namespace

class ApiHandlerTest : public HandlerFixture {
protected:
    std::string notificationsPath(const Session& s, const std::string& query = "?is_done=False")
    {
        return "/users/" + std::to_string(s.userId) + "/notifications" + query;
    }
    json::value openNotifications(const Session& s)
    {
        const auto r = call("GET", notificationsPath(s), "", s.authorization);
        EXPECT_EQ(r.status, 200) << r.body;
        return parse(r).at("objects");
    }
    // Owner with a registered file shared with a recipient who has a key; returns the contact id.
    long long shareFile(const Session& owner, const Session& recipient)
    {
        EXPECT_EQ(call("POST", "/files", fileBody(guid, vectors().capsule), owner.authorization).status, 201);
        EXPECT_EQ(
            call("POST", "/files/" + guid + "/permissions", grantBody(recipient.email), owner.authorization).status,
            200);
        const auto list = openNotifications(owner);
        EXPECT_EQ(list.size(), 1u);
        return list.size() ? list.at(0).at("memo").at("contact_id").as_number().to_int64() : 0;
    }
    // shareFile and the recipient's re-encryption key uploaded.
    void shareFileWithKey(const Session& owner, const Session& recipient)
    {
        const long long cid = shareFile(owner, recipient);
        EXPECT_EQ(call("PATCH", "/users/" + std::to_string(owner.userId) + "/contacts/" + std::to_string(cid),
                       proxyKeyBody(vectors().reEncryptionKey), owner.authorization)
                      .status,
                  202);
    }
    HttpResponse reEncrypt(const Session& who, const std::string& g = guid)
    {
        return call("POST", "/re_encrypt", reEncryptBody(g, vectors().capsule), who.authorization);
    }
    json::value grantees(const Session& owner)
    {
        const auto r = call("GET", "/files/" + guid + "/permissions", "", owner.authorization);
        EXPECT_EQ(r.status, 200) << r.body;
        return parse(r).at("objects");
    }
    // The access log as "email outcome" lines, newest first.
    std::vector<std::string> accessLines(const Session& owner, const std::string& query = std::string())
    {
        const auto r = call("GET", "/files/" + guid + "/access_log" + query, "", owner.authorization);
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> lines;
        const auto objects = parse(r).at("objects");
        for (std::size_t i = 0; i < objects.size(); ++i)
            lines.push_back(objects.at(i).at("email").as_string() + " " + objects.at(i).at("outcome").as_string());
        return lines;
    }
};

// --- Log-in ---------------------------------------------------------------------------

TEST_F(ApiHandlerTest, LoginReturnsStoredKeyMaterialAndAUsableApiKey)
{
    ASSERT_EQ(signUp("ann@example.org", true).status, 201);
    json::value body = json::value::object();
    body["username"] = json::value::string("ann@example.org");
    body["password"] = json::value::string("digest-of-ann@example.org");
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
    ASSERT_EQ(portal.respond(KeyServerTest::request("POST", "/client/signup", noKeys.serialize())).status, 201);

    const auto s = login("plain@example.org");
    json::value body = json::value::object();
    body["username"] = json::value::string("plain@example.org");
    body["password"] = json::value::string("digest-of-plain@example.org");
    auto j = parse(call("POST", "/users/authenticate", body.serialize()));
    EXPECT_TRUE(j.at("public_key_required").as_bool());
    EXPECT_TRUE(j.at("master_key").is_null());

    json::value keys = json::value::object();
    keys["main_public_key"] = json::value::string(ServerCrypto::base64Encode(vectors().ownerPublicKey));
    keys["seed"] = json::value::string("c2VlZA==");
    keys["salt"] = json::value::string("c2FsdA==");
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

TEST_F(ApiHandlerTest, PasswordAndKeyMaterialChangeOnlyWithTheCurrentPassword)
{
    const auto ann = account("ann@example.org");
    const std::string path = "/users/" + std::to_string(ann.userId);
    const auto before = *store.userById(ann.userId);
    // Without proof, or with a wrong one, nothing changes (a stolen API key alone takes nothing).
    struct Case {
        const char* member;
        std::string value;
    };
    const Case cases[] = {{"password", "new-digest"},
                          {"salt", "QUFBQQ=="},
                          {"seed", "QUFBQQ=="},
                          {"master_key", "QUFBQQ=="},
                          {"main_public_key", ServerCrypto::base64Encode(vectors().ownerPublicKey)}};
    for (const Case& c : cases) {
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
    EXPECT_TRUE(store.keyHistory(ann.userId).empty());

    // With the current password the change goes through and every other session ends.
    const auto otherDevice = login("ann@example.org");
    json::value change = json::value::object();
    change["salt"] = json::value::string("bmV3c2FsdA==");
    change["master_key"] = json::value::string("bmV3bWFzdGVy");
    change["password"] = json::value::string("new-digest");
    ASSERT_EQ(patchOwnRecord(ann, change).status, 200);
    EXPECT_EQ(call("GET", notificationsPath(ann), "", ann.authorization).status, 200) << "the caller's key stays";
    EXPECT_EQ(call("GET", notificationsPath(otherDevice), "", otherDevice.authorization).status, 401);

    json::value credentials = json::value::object();
    credentials["username"] = json::value::string("ann@example.org");
    credentials["password"] = json::value::string("digest-of-ann@example.org");
    EXPECT_EQ(call("POST", "/users/authenticate", credentials.serialize()).status, 401);
    credentials["password"] = json::value::string("new-digest");
    const auto r = call("POST", "/users/authenticate", credentials.serialize());
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(parse(r).at("salt").as_string(), "bmV3c2FsdA==");
    EXPECT_EQ(parse(r).at("master_key").as_string(), "bmV3bWFzdGVy");

    // The values before the change are kept, and an operator can put them back.
    const auto history = store.keyHistory(ann.userId);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].masterKey, before.masterKey);
    EXPECT_EQ(history[0].passwordVerifier, before.passwordVerifier);
    ASSERT_TRUE(store.restoreKeyHistory(ann.userId, history[0].id));
    EXPECT_FALSE(store.restoreKeyHistory(ann.userId + 1, history[0].id)) << "another account's entry";
    credentials["password"] = json::value::string("digest-of-ann@example.org");
    const auto restored = call("POST", "/users/authenticate", credentials.serialize());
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
    EXPECT_EQ(call("DELETE", "/users/authenticate", "", "ApiKey ann@example.org:not-a-key").status, 401);
    EXPECT_EQ(call("DELETE", "/users/authenticate", "", laptop.authorization).status, 200);
    EXPECT_EQ(call("GET", notificationsPath(laptop), "", laptop.authorization).status, 401);
    EXPECT_EQ(call("DELETE", "/users/authenticate", "", laptop.authorization).status, 401);
    EXPECT_EQ(call("GET", notificationsPath(phone), "", phone.authorization).status, 200);

    EXPECT_EQ(call("DELETE", "/users/authenticate?all=true", "", phone.authorization).status, 200);
    EXPECT_EQ(call("GET", notificationsPath(phone), "", phone.authorization).status, 401);
    EXPECT_EQ(call("GET", notificationsPath(desk), "", desk.authorization).status, 401);
}

TEST_F(ApiHandlerTest, AnIdleKeyExpiresAndAKeyInUseDoesNot)
{
    long long now = 1000000;
    store.setClock([&now] { return now; });
    const auto used = account("ann@example.org");
    const auto idle = login("ann@example.org");
    for (int i = 0; i < 25; ++i)
        login("ann@example.org");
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
    const std::string key = s.authorization.substr(s.authorization.find(':') + 1);
    const std::vector<std::string> bad = {
        "",
        "ApiKey ann@example.org:wrong",
        "ApiKey other@example.org:" + key, // a valid key with someone else's login
        "apikey ann@example.org:" + key, // wrong scheme spelling
        "ApiKey ann@example.org" + key, // no colon
        "ApiKey ann@example.org:",
        "Bearer " + key,
    };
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
    for (const auto& auth : bad)
        for (const auto& [method, path] : routes) {
            const auto r = call(method, path, "{}", auth);
            EXPECT_EQ(r.status, 401) << method << " " << path << " with " << auth;
        }
    EXPECT_EQ(call("GET", notificationsPath(s), "", s.authorization).status, 200);
}

TEST_F(ApiHandlerTest, LoginNameIsComparedWithoutRegardToLetterCase)
{
    const auto s = account("ann@example.org");
    const std::string key = s.authorization.substr(s.authorization.find(':') + 1);
    EXPECT_EQ(call("GET", notificationsPath(s), "", "ApiKey Ann@Example.org:" + key).status, 200);
}

// An address is stored, looked up and budgeted in one canonical form: look-alike spellings
// reach the same account and the same budget key, an address with an invisible character
// cannot be signed up, and a look-alike of a taken address is taken.
TEST_F(ApiHandlerTest, AddressesHaveOneCanonicalForm)
{
    const auto bob = account("Bob@Example.org");
    EXPECT_EQ(store.verifiedUserByEmail("bob@example.org")->email, "bob@example.org");
    for (const std::string name :
         {"bob@example.org", "BOB@EXAMPLE.ORG", "\xef\xbd\x82ob@example.org", "b\xc2\xadob@example.org"}) {
        json::value body = json::value::object();
        body["username"] = json::value::string(name);
        body["password"] = json::value::string("digest-of-Bob@Example.org");
        const auto request = KeyServerTest::request("POST", "/users/authenticate", body.serialize());
        EXPECT_EQ(api.passwordAccount(request), std::optional<std::string>("bob@example.org")) << name;
        const auto r = api.respond(request);
        ASSERT_EQ(r.status, 200) << name << r.body;
        EXPECT_EQ(parse(r).at("user_id").as_integer(), bob.userId) << name;
    }
    EXPECT_EQ(signUp("\xef\xbd\x82ob@example.org", true).status, 409);
    const auto invisible = signUp("ca\xe2\x80\x8brol@example.org", true);
    EXPECT_EQ(invisible.status, 400);
    EXPECT_EQ(errorText(invisible), "The e-mail address holds invisible characters; please type it again");
    EXPECT_FALSE(store.userByEmail("carol@example.org"));
}

// --- Request bodies and routes ---------------------------------------------------------

TEST_F(ApiHandlerTest, MalformedBodiesAreClearErrors)
{
    const auto s = account("ann@example.org");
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
    for (const auto& [body, text] : cases) {
        const auto r = call("POST", "/files", body, s.authorization);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(errorText(r), text) << body;
        EXPECT_EQ(r.contentType, "application/json");
    }
}

// Strict JSON is still read whole: brackets inside strings do not count as nesting, 32 levels
// are allowed, escapes and every number form are taken, whitespace may surround the value.
TEST_F(ApiHandlerTest, StrictJsonBodiesAreRead)
{
    const auto s = account("ann@example.org");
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
    const auto r = call("POST", "/users/authenticate", std::string(RequestHandler::maxBodySize + 1, ' '));
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(parse(r).at("status").as_string(), "error");
    // Exactly at the limit the body is read (and found to be no JSON object).
    EXPECT_EQ(call("POST", "/users/authenticate", std::string(RequestHandler::maxBodySize, ' ')).status, 400);
}

TEST_F(ApiHandlerTest, UnknownRoutesAndWrongMethods)
{
    const auto s = account("ann@example.org");
    for (const std::string path : {"/", "/nothing", "/users", "/users/abc/notifications", "/files/a/b/c",
                                   "/users/1/contacts", "/re_encrypt/x", "/users/99999999999999999999"})
        EXPECT_EQ(call("GET", path, "", s.authorization).status, 404) << path;
    EXPECT_EQ(call("GET", "/users/authenticate").status, 405);
    EXPECT_EQ(call("DELETE", "/files/" + guid, "", s.authorization).status, 405);
    EXPECT_EQ(call("GET", "/re_encrypt", "", s.authorization).status, 405);
}

TEST_F(ApiHandlerTest, VersionListNeedsNoLogin)
{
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
    EXPECT_EQ(store.userById(s.userId)->seed, ServerCrypto::base64Encode(std::string(64, 'e')));
}

// --- Files -----------------------------------------------------------------------------

TEST_F(ApiHandlerTest, FileRegistrationValidatesAndIsIdempotentForItsOwner)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    EXPECT_EQ(call("POST", "/files", fileBody(guid, vectors().capsule), ann.authorization).status, 201);
    // The queue may send the same registration again.
    EXPECT_EQ(call("POST", "/files", fileBody(guid, vectors().capsule), ann.authorization).status, 200);
    EXPECT_EQ(call("POST", "/files", fileBody(guid, vectors().otherCapsule), ann.authorization).status, 409);
    EXPECT_EQ(call("POST", "/files", fileBody(guid, vectors().capsule), bob.authorization).status, 409);

    for (const std::string bad : {"AAECAwQFBgc", "AAECAwQFBgcI=", "AAECAwQFBg+I", "../../etc/pa"}) {
        const auto r = call("POST", "/files", fileBody(bad, vectors().capsule), ann.authorization);
        EXPECT_EQ(r.status, 400) << bad;
    }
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
    ASSERT_EQ(call("POST", "/files", fileBody(guid, vectors().capsule), eve.authorization).status, 201);
    ASSERT_EQ(call("POST", "/files/" + guid + "/permissions", grantBody(carl.email), eve.authorization).status, 200);
    EXPECT_EQ(reEncrypt(carl).status, 403);
    EXPECT_EQ(accessLines(eve), std::vector<std::string>{"carl@example.org key not authorized yet"});

    const auto taken = call("POST", "/files", provedFileBody(guid, ann.userId), ann.authorization);
    ASSERT_EQ(taken.status, 201) << taken.body;
    EXPECT_TRUE(parse(taken).at("replaced_unproved_registration").as_bool());
    const auto own = call("GET", "/files/" + guid, "", ann.authorization);
    ASSERT_EQ(own.status, 200);
    EXPECT_TRUE(parse(own).at("is_owner").as_bool());
    EXPECT_EQ(call("GET", "/files/" + guid, "", eve.authorization).status, 404);
    EXPECT_EQ(call("GET", "/files/" + guid + "/access_log", "", eve.authorization).status, 404);
    EXPECT_EQ(grantees(ann).size(), 0u) << "the stranger's grants are not the maker's";
    EXPECT_TRUE(accessLines(ann).empty()) << "the stranger's access log went with its registration";
    const auto refused = reEncrypt(carl);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(errorText(refused), "You have not been granted access to this file");
    EXPECT_EQ(accessLines(ann), std::vector<std::string>{"carl@example.org not granted"});

    // The stranger cannot take it back, with or without a proof of its own.
    const auto again = call("POST", "/files", fileBody(guid, vectors().capsule), eve.authorization);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(errorText(again), "A file with this GUID is already registered by another user");
    EXPECT_EQ(call("POST", "/files", provedFileBody(guid, ann.userId), eve.authorization).status, 403);
    // The maker's queue may send the registration again.
    EXPECT_EQ(call("POST", "/files", provedFileBody(guid, ann.userId), ann.authorization).status, 200);
}

// A registration's proof is checked before anything is stored; what is wrong with it is said.
TEST_F(ApiHandlerTest, ARegistrationProofThatDoesNotHoldIsRefused)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    const auto without = [](const std::string& body, const char* member) {
        json::value v = json::value::parse(body);
        v.erase(member);
        return v.serialize();
    };
    const auto with = [](const std::string& body, const char* member, const std::string& text) {
        json::value v = json::value::parse(body);
        v[member] = json::value::string(text);
        return v.serialize();
    };
    const std::string proved = provedFileBody(guid, ann.userId);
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
    for (const auto& c : cases) {
        const auto r = call("POST", "/files", c.body, ann.authorization);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_EQ(errorText(r), c.text) << c.what;
    }
    EXPECT_FALSE(store.fileByGuid(guid)) << "nothing was registered";
    EXPECT_EQ(call("POST", "/files", proved, ann.authorization).status, 201);
    EXPECT_TRUE(store.fileByGuid(guid)->proved);
}

TEST_F(ApiHandlerTest, QueuedRegistrationSentAsPlainTextIsAccepted)
{
    const auto ann = account("ann@example.org");
    auto r = KeyServerTest::request("POST", "/files", fileBody(guid, vectors().capsule), ann.authorization);
    r.headers["content-type"] = "text/plain; charset=utf-8";
    EXPECT_EQ(api.respond(r).status, 201);
}

TEST_F(ApiHandlerTest, FileIsVisibleToItsOwnerAndRecipientsOnly)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    const auto eve = account("eve@example.org");
    shareFile(ann, bob);
    const auto own = call("GET", "/files/" + guid, "", ann.authorization);
    ASSERT_EQ(own.status, 200);
    EXPECT_EQ(parse(own).at("encrypted_file_key_hash").as_string(), keyHashOf(vectors().capsule));
    const auto shared = call("GET", "/files/" + guid, "", bob.authorization);
    ASSERT_EQ(shared.status, 200);
    EXPECT_FALSE(parse(shared).has_field("path"));
    EXPECT_EQ(call("GET", "/files/" + guid, "", eve.authorization).status, 404);
    EXPECT_EQ(call("GET", "/files/BBECAwQFBgcI", "", ann.authorization).status, 404);
}

// --- Grants and notifications -----------------------------------------------------------

TEST_F(ApiHandlerTest, GrantNotifiesTheOwnerOncePerRecipientWithItsMemo)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org", true, vectors().recipientPublicKey);
    const auto cid = shareFile(ann, bob);
    auto list = openNotifications(ann);
    ASSERT_EQ(list.size(), 1u);
    const auto n = list.at(0);
    EXPECT_EQ(n.at("action_type").as_string(), "create proxy key");
    const auto memo = n.at("memo");
    EXPECT_EQ(memo.at("public_key").as_string(), ServerCrypto::base64Encode(vectors().recipientPublicKey));
    EXPECT_EQ(memo.at("contact_id").as_number().to_int64(), cid);
    EXPECT_EQ(memo.at("first_name").as_string(), "First bob@example.org");
    EXPECT_EQ(memo.at("last_name").as_string(), "Last");
    EXPECT_EQ(memo.at("email").as_string(), "bob@example.org");

    // Granting again (another file, or the queue re-sending) adds no second request.
    EXPECT_EQ(
        call("POST", "/files/" + guid + "/permissions", grantBody("bob@example.org,ann@example.org"), ann.authorization)
            .status,
        200);
    EXPECT_EQ(openNotifications(ann).size(), 1u);
    // The recipient is told nothing: the request is the owner's.
    EXPECT_EQ(openNotifications(bob).size(), 0u);

    // Marking done through its resource_uri removes it from the open list.
    const std::string uri = n.at("resource_uri").as_string();
    ASSERT_NE(uri.front(), '/');
    EXPECT_EQ(call("PATCH", "/" + uri, "{\"is_done\": true}", ann.authorization).status, 200);
    EXPECT_EQ(openNotifications(ann).size(), 0u);
    const auto all = call("GET", notificationsPath(ann, ""), "", ann.authorization);
    EXPECT_EQ(parse(all).at("objects").size(), 1u);
}

TEST_F(ApiHandlerTest, InviteeWithoutAccountIsAskedForWhenItFirstUploadsItsKey)
{
    const auto ann = account("ann@example.org");
    ASSERT_EQ(call("POST", "/files", fileBody(guid, vectors().capsule), ann.authorization).status, 201);
    ASSERT_EQ(call("POST", "/files/" + guid + "/permissions", grantBody("Carl@example.org, dora@example.org", "hi"),
                   ann.authorization)
                  .status,
              200);
    EXPECT_EQ(openNotifications(ann).size(), 0u);

    const auto carl = account("carl@example.org", false);
    EXPECT_EQ(openNotifications(ann).size(), 0u);
    json::value keys = json::value::object();
    keys["main_public_key"] = json::value::string(ServerCrypto::base64Encode(vectors().recipientPublicKey));
    ASSERT_EQ(patchOwnRecord(carl, keys).status, 200);
    const auto list = openNotifications(ann);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.at(0).at("memo").at("email").as_string(), "carl@example.org");

    const auto perms = call("GET", "/files/" + guid + "/permissions", "", ann.authorization);
    ASSERT_EQ(perms.status, 200);
    const auto objects = parse(perms).at("objects");
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects.at(0).at("notes").as_string(), "hi");
}

TEST_F(ApiHandlerTest, OnlyTheOwnerGrantsAndListsPermissions)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    const auto eve = account("eve@example.org");
    shareFile(ann, bob);
    EXPECT_EQ(call("POST", "/files/" + guid + "/permissions", grantBody("eve@example.org"), bob.authorization).status,
              403);
    EXPECT_EQ(call("GET", "/files/" + guid + "/permissions", "", bob.authorization).status, 403);
    // A stranger cannot even learn that the file exists.
    EXPECT_EQ(call("POST", "/files/" + guid + "/permissions", grantBody("eve@example.org"), eve.authorization).status,
              404);
    EXPECT_EQ(call("GET", "/files/" + guid + "/permissions", "", eve.authorization).status, 404);
    EXPECT_FALSE(store.isPermitted(store.fileByGuid(guid)->id, "eve@example.org"));
}

TEST_F(ApiHandlerTest, GrantRejectsBadRecipientLists)
{
    const auto ann = account("ann@example.org");
    ASSERT_EQ(call("POST", "/files", fileBody(guid, vectors().capsule), ann.authorization).status, 201);
    for (const std::string emails : {"", ",,", "not-an-address", "<script>@x, bob"}) {
        const auto r = call("POST", "/files/" + guid + "/permissions", grantBody(emails), ann.authorization);
        EXPECT_EQ(r.status, 400) << emails;
    }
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
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused.at(0).as_string(), "bob");
    EXPECT_EQ(refused.at(1).as_string(), "<x>@y");
    const auto fileId = store.fileByGuid(guid)->id;
    EXPECT_TRUE(store.isPermitted(fileId, "bob@example.org"));
    EXPECT_TRUE(store.isPermitted(fileId, "new@example.org"));
    EXPECT_FALSE(store.isPermitted(fileId, "bob"));
    EXPECT_EQ(openNotifications(ann).size(), 1u);
    // Without a [mail] section the two messages go to the log: a notice and an invitation.
    const std::string log = logText.str();
    EXPECT_NE(log.find("mail to bob@example.org (no [mail] section, not sent): First ann@example.org Last shared "
                       "\"report.pdf.AAECAwQFBgcI.velm\" with you"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("mail to new@example.org"), std::string::npos);
    EXPECT_NE(log.find("create a Velmora account for this e-mail address"), std::string::npos);
    EXPECT_EQ(log.find("mail to bob\n"), std::string::npos);
}

TEST_F(ApiHandlerTest, NotificationsAreTheCallersOwn)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    shareFile(ann, bob);
    const auto uri = openNotifications(ann).at(0).at("resource_uri").as_string();
    EXPECT_EQ(call("GET", notificationsPath(ann), "", bob.authorization).status, 403);
    const std::string nid = uri.substr(uri.rfind('/') + 1);
    EXPECT_EQ(call("PATCH", "/users/" + std::to_string(ann.userId) + "/notifications/" + nid, "{\"is_done\": true}",
                   bob.authorization)
                  .status,
              403);
    EXPECT_EQ(call("PATCH", "/users/" + std::to_string(bob.userId) + "/notifications/" + nid, "{\"is_done\": true}",
                   bob.authorization)
                  .status,
              404);
    EXPECT_EQ(openNotifications(ann).size(), 1u);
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
    const auto contact = [&](long long user) {
        return "/users/" + std::to_string(user) + "/contacts/" + std::to_string(cid);
    };
    EXPECT_EQ(call("PATCH", contact(ann.userId), key, eve.authorization).status, 403);
    EXPECT_EQ(call("PATCH", contact(eve.userId), key, eve.authorization).status, 404);
    EXPECT_EQ(call("PATCH", contact(ann.userId), proxyKeyBody("short"), ann.authorization).status, 400);
    EXPECT_EQ(call("PATCH", contact(ann.userId), "{}", ann.authorization).status, 400);
    EXPECT_FALSE(store.proxyKey(ann.userId, bob.userId));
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
    const PublicKey valid = PublicKey::fromBytes(vectors().ownerPublicKey);
    const bls24::G2 off = offsubgroup::point();

    json::value keys = json::value::object();
    keys["main_public_key"] = json::value::string(ServerCrypto::base64Encode(offsubgroup::publicKeyBytes(valid)));
    auto r = call("PATCH", "/users/" + std::to_string(bob.userId), keys.serialize(), bob.authorization);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(errorText(r), "\"main_public_key\" is not a valid key");
    EXPECT_NE(store.userById(bob.userId)->mainPublicKey, keys["main_public_key"].as_string());

    const std::string contact = "/users/" + std::to_string(ann.userId) + "/contacts/" + std::to_string(cid);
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

    auto r = call("POST", "/re_encrypt", body, bob.authorization);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(errorText(r), "The owner of this file has not yet authorized your key; try again later");

    ASSERT_EQ(call("PATCH", "/users/" + std::to_string(ann.userId) + "/contacts/" + std::to_string(cid),
                   proxyKeyBody(vectors().reEncryptionKey), ann.authorization)
                  .status,
              202);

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
    r = call("POST", "/re_encrypt", "{\"GUID\": \"" + guid + "\", \"header\": \"%%%\"}", bob.authorization);
    EXPECT_EQ(r.status, 400);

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
    ASSERT_EQ(call("PATCH", contact, proxyKeyBody(vectors().reEncryptionKey), ann.authorization).status, 202);
    const auto uri = openNotifications(ann).at(0).at("resource_uri").as_string();
    ASSERT_EQ(call("PATCH", uri, "{\"is_done\": true}", ann.authorization).status, 200);

    json::value keys = json::value::object();
    keys["main_public_key"] = json::value::string(ServerCrypto::base64Encode(vectors().ownerPublicKey));
    ASSERT_EQ(patchOwnRecord(bob, keys).status, 200);
    EXPECT_FALSE(store.proxyKey(ann.userId, bob.userId));
    const auto list = openNotifications(ann);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.at(0).at("memo").at("public_key").as_string(), ServerCrypto::base64Encode(vectors().ownerPublicKey));
}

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
    const std::string grants = "/files/" + guid + "/permissions";
    const std::string revocations = "/files/" + guid + "/revocations";

    // Device B revokes at 10:00; device A's grant of 09:00 arrives afterwards.
    auto r = call("POST", revocations, decidedAt(revokeBody(bob.email), "2026-03-01T10:00:00.000Z"), ann.authorization);
    ASSERT_EQ(r.status, 200) << r.body;
    r = call("POST", grants, decidedAt(grantBody(bob.email), "2026-03-01T09:00:00.000Z"), ann.authorization);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(errorText(r).rfind("Superseded: ", 0), 0u) << errorText(r);
    EXPECT_EQ(reEncrypt(bob).status, 403) << "the revocation stands";

    // Device A grants at 11:00; device B's revocation of 10:30 arrives afterwards.
    ASSERT_EQ(
        call("POST", grants, decidedAt(grantBody(bob.email), "2026-03-01T11:00:00.000Z"), ann.authorization).status,
        200);
    r = call("POST", revocations, decidedAt(revokeBody(bob.email), "2026-03-01T10:30:00.000Z"), ann.authorization);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(errorText(r).rfind("Superseded: ", 0), 0u) << errorText(r);
    EXPECT_EQ(reEncrypt(bob).status, 200) << "the grant stands";

    // Sent again (a lost reply), the same change is applied alike; a later one wins.
    EXPECT_EQ(
        call("POST", grants, decidedAt(grantBody(bob.email), "2026-03-01T11:00:00.000Z"), ann.authorization).status,
        200);
    r = call("POST", revocations, decidedAt(revokeBody(bob.email), "2026-03-01T11:00:00.001Z"), ann.authorization);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r).at("revoked").serialize(), "[\"bob@example.org\"]");
    EXPECT_EQ(reEncrypt(bob).status, 403);

    // Of several recipients, only the superseded one is left as it is and named.
    r = call("POST", grants, decidedAt(grantBody(bob.email + "," + cid.email), "2026-03-01T11:00:00.000Z"),
             ann.authorization);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse(r).at("superseded").serialize(), "[\"bob@example.org\"]");
    EXPECT_EQ(reEncrypt(bob).status, 403);
    ASSERT_EQ(grantees(ann).size(), 1u);
    EXPECT_EQ(grantees(ann).at(0).at("email").as_string(), cid.email);

    // A revocation of an address that had no grant holds against an older grant too.
    const auto dan = account("dan@example.org");
    ASSERT_EQ(call("POST", revocations, decidedAt(revokeBody(dan.email), "2026-03-01T12:00:00.000Z"), ann.authorization)
                  .status,
              200);
    EXPECT_EQ(
        call("POST", grants, decidedAt(grantBody(dan.email), "2026-03-01T11:59:59.999Z"), ann.authorization).status,
        409);

    // Without a time (an older client) a change counts as made now; a time ahead of the
    // server's clock counts as now too, so it cannot outlast the owner's later changes.
    ASSERT_EQ(call("POST", grants, decidedAt(grantBody(bob.email), "2999-01-01T00:00:00Z"), ann.authorization).status,
              200);
    ASSERT_EQ(call("POST", revocations, revokeBody(bob.email), ann.authorization).status, 200);
    EXPECT_EQ(reEncrypt(bob).status, 403);

    for (const std::string bad :
         {"yesterday", "2026-03-01T10:00:00.1234Z", "2026-03-01T10:00:00.Z", "2026-02-30T10:00:00Z"})
        EXPECT_EQ(call("POST", grants, decidedAt(grantBody(bob.email), bad), ann.authorization).status, 400) << bad;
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
