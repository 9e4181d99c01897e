#include "HandlerFixture.h"

#include "keyserver/sites/DownloadHandler.h"
#include "keyserver/sites/FormData.h"
#include "keyserver/sites/PasswordScript.h"
#include "pre/Digest.h"

#include <boost/filesystem.hpp>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>

namespace fs = boost::filesystem;
using KeyServerTest::vectors;

namespace {
// Percent-encodes a form value.
std::string encoded(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

HttpRequest formPost(const std::string& path, const std::string& body)
{
    auto r = KeyServerTest::request("POST", path, body);
    r.headers["content-type"] = "application/x-www-form-urlencoded";
    return r;
}
} // namespace

class PortalTest : public HandlerFixture {
protected:
    // A form post as the portal's own page sends it: with the pre-session cookie the sign-up
    // page set and the token it carries.
    HttpRequest browserFormPost(const std::string& path, const std::string& body)
    {
        const auto page = portal.respond(KeyServerTest::request("GET", "/client/signup"));
        const std::string cookie = page.headers.at("Set-Cookie");
        std::smatch token;
        EXPECT_TRUE(std::regex_search(page.body, token, std::regex("name=\"token\" value=\"([A-Za-z0-9_-]+)\"")));
        auto r = formPost(path, body + "&token=" + token[1].str());
        r.headers["cookie"] = cookie.substr(0, cookie.find(';'));
        return r;
    }
};

class ManualVerificationPortalTest : public HandlerFixture {
protected:
    ManualVerificationPortalTest()
        : HandlerFixture(false)
    {
    }

    // The token of the newest verification link in the log (messages are logged without a
    // [mail] section).
    std::string lastVerificationToken()
    {
        const std::string log = logText.str();
        std::string token;
        const std::regex link("client/verify\\?token=([A-Za-z0-9_-]+)");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), link); it != std::sregex_iterator(); ++it)
            token = (*it)[1].str();
        return token;
    }
    HttpResponse verify(const std::string& token, const std::string& passwordValue)
    {
        return portal.respond(
            formPost("/client/verify", "token=" + token + "&password_value=" + formEncode(passwordValue)));
    }
    static std::string formEncode(const std::string& text)
    {
        static const char* const hex = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : text) {
            if (std::isalnum(c))
                out += static_cast<char>(c);
            else
                out += std::string("%") + hex[c >> 4] + hex[c & 15];
        }
        return out;
    }
    HttpResponse signUpAs(const std::string& email, const std::string& passwordValue, const std::string& publicKey)
    {
        web::json::value body = web::json::value::object();
        body["first_name"] = web::json::value::string("F");
        body["last_name"] = web::json::value::string("L");
        body["email"] = web::json::value::string(email);
        body["password"] = web::json::value::string(passwordValue);
        body["main_public_key"] = web::json::value::string(ServerCrypto::base64Encode(publicKey));
        return portal.respond(KeyServerTest::request("POST", "/client/signup", body.serialize()));
    }
};

TEST_F(PortalTest, PagesAreServed)
{
    for (const std::string path : {"/", "/client/signup", "/product/"}) {
        const auto r = portal.respond(KeyServerTest::request("GET", path));
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
        EXPECT_NE(r.body.find("<!DOCTYPE html>"), std::string::npos);
    }
    // The portal page reads "#file|GUID|permissions" itself (fragments never reach a server)
    // and goes on to that file's page.
    const auto index = portal.respond(KeyServerTest::request("GET", "/")).body;
    EXPECT_NE(index.find("<script src=\"/static/portal.js\"></script>"), std::string::npos);
    const auto script = portal.respond(KeyServerTest::request("GET", "/static/portal.js")).body;
    EXPECT_NE(script.find("'permissions'"), std::string::npos);
    EXPECT_NE(script.find("'/client/files/'+h[1]+'/permissions'"), std::string::npos);
    EXPECT_EQ(portal.respond(KeyServerTest::request("GET", "/missing")).status, 404);
}

TEST_F(PortalTest, JsonSignUpRefusesDuplicatesAndBadInput)
{
    EXPECT_EQ(signUp("ann@example.org", true).status, 201);
    const auto again = signUp("ANN@example.org", true);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(errorText(again), "An account with this e-mail address already exists");
    EXPECT_EQ(signUp("not an address", true).status, 400);
    EXPECT_EQ(signUp("bob@example.org", true, "too short").status, 400);
    const auto r = portal.respond(KeyServerTest::request("POST", "/client/signup", "{oops"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(errorText(r), "The request body is not valid JSON");
}

TEST_F(PortalTest, FormSignUpStoresTheValueTheBrowserDerivedAndNeverAPassword)
{
    const std::string value = deriveKeyText("s3cret pw", "ann@example.org", 50000);
    const auto r = portal.respond(browserFormPost("/client/signup",
                                                  "first_name=Ann&last_name=O%27Neil&email=ann%40example.org"
                                                  "&password_value=" +
                                                      encoded(value)));
    ASSERT_EQ(r.status, 201) << r.body;
    // The program logs in with the same deriveKeyText(password, login, 50000).
    EXPECT_TRUE(accounts.checkPassword("ann@example.org", value));
    EXPECT_EQ(store.userByEmail("ann@example.org")->lastName, "O'Neil");
    // A form that sends the password itself (an old page, a script of its own) creates nothing.
    const auto plain = portal.respond(
        browserFormPost("/client/signup", "first_name=B&last_name=C&email=bob%40example.org&password=pw"));
    EXPECT_EQ(plain.status, 400);
    EXPECT_FALSE(store.userByEmail("bob@example.org"));
}

TEST_F(PortalTest, NoPortalFormHasAFieldThatSendsThePassword)
{
    ASSERT_EQ(signUp("ann@example.org", true).status, 201);
    store.addVerificationToken(store.userByEmail("ann@example.org")->id, ServerCrypto::sha256("tok"));
    for (const std::string path :
         {"/", "/client/signup", "/client/verify?token=tok", "/client/files/AAECAwQFBgcI/permissions"}) {
        const auto page = portal.respond(KeyServerTest::request("GET", path));
        ASSERT_EQ(page.status, 200) << path;
        // Password fields have no name, so a browser never submits them; the script fills
        // the hidden password_value with the derived value.
        EXPECT_FALSE(
            std::regex_search(page.body, std::regex("type=\"password\"[^>]*name=|name=[^>]*type=\"password\"")))
            << path;
        const bool hasPasswordField = page.body.find("type=\"password\"") != std::string::npos;
        EXPECT_EQ(hasPasswordField, page.body.find("data-derive") != std::string::npos) << path;
        if (hasPasswordField) {
            EXPECT_NE(page.body.find("name=\"password_value\""), std::string::npos) << path;
            EXPECT_NE(page.body.find("<script src=\"/static/password.js\"></script>"), std::string::npos) << path;
        }
    }
    const auto script = portal.respond(KeyServerTest::request("GET", "/static/password.js"));
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.contentType, "text/javascript; charset=utf-8");
    EXPECT_NE(script.body.find("iterations:50000"), std::string::npos);
}

// The pages carry no inline script or style (the security policy allows the portal's own
// files only); their style sheet and scripts are served with their types.
TEST_F(PortalTest, PagesUseOnlyThePortalsOwnStyleSheetAndScripts)
{
    ASSERT_EQ(signUp("ann@example.org", true).status, 201);
    store.addVerificationToken(store.userByEmail("ann@example.org")->id, ServerCrypto::sha256("tok"));
    for (const std::string path : {"/", "/product/", "/client/signup", "/client/verify?token=tok",
                                   "/client/files/AAECAwQFBgcI/permissions", "/missing"}) {
        const auto page = portal.respond(KeyServerTest::request("GET", path));
        EXPECT_FALSE(
            std::regex_search(page.body, std::regex("<script(?![^>]*\\ssrc=\"/static/)|<style|\\sstyle=|\\son[a-z]+=")))
            << path;
        EXPECT_NE(page.body.find("<link rel=\"stylesheet\" href=\"/static/portal.css\">"), std::string::npos) << path;
    }
    const std::vector<std::pair<std::string, std::string>> assets = {
        {"/static/portal.css", "text/css; charset=utf-8"},
        {"/static/password.js", "text/javascript; charset=utf-8"},
        {"/static/portal.js", "text/javascript; charset=utf-8"},
    };
    for (const auto& [path, type] : assets) {
        const auto r = portal.respond(KeyServerTest::request("GET", path));
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.contentType, type) << path;
        EXPECT_FALSE(r.body.empty()) << path;
    }
}

// Where a form post comes from, as the portal sees it: the pre-session cookie and token it
// carries and the Origin and Sec-Fetch-Site headers of the page that sent it.
struct FormOrigin {
    const char* name;
    std::string cookie;
    std::string token;
    std::string origin;
    std::string fetchSite = std::string();
};

// The sign-in and sign-up forms carry a token tied to the browser's pre-session cookie: a
// form posted from another site (no cookie, SameSite=Strict, and no token, or a token of
// another browser) neither signs the browser in to the account it names nor signs up.
TEST_F(PortalTest, SignInAndSignUpFormsNeedTheBrowsersPreSessionToken)
{
    ASSERT_EQ(signUp("mallory@example.org", true).status, 201);
    const std::string signIn = "email=mallory%40example.org&password_value=" + encoded("digest-of-mallory@example.org");
    const auto form = browserFormPost("/client/signin", signIn);
    const std::string cookie = form.headers.at("cookie");
    const std::string token = FormData::parse(form.body).value("token");
    const auto other = browserFormPost("/client/signin", signIn);
    using Case = FormOrigin;
    // The portal's own pages post with Origin https://HOST (the request's Host).
    const std::string host = "portal.example.org:8444";
    const std::vector<Case> refused = {
        {"another site's form", "", "", "https://attacker.example"},
        {"no cookie", "", token, ""},
        {"no token", cookie, "", ""},
        {"another browser's token", cookie, FormData::parse(other.body).value("token"), ""},
        {"another browser's cookie", other.headers.at("cookie"), token, ""},
        // A page on another port of the same host could plant a pre-session it knows.
        {"a page on another port", cookie, token, "https://portal.example.org:9999"},
        {"a page on another port that withholds its origin", cookie, token, "null", "same-site"},
        {"another site that withholds its origin", cookie, token, "null", "cross-site"},
    };
    // The case's form post, as a browser would send it.
    const auto posted = [&](const Case& c, const std::string& path, const std::string& body) {
        auto r = formPost(path, body + (c.token.empty() ? "" : "&token=" + c.token));
        r.headers["host"] = host;
        const std::pair<const char*, const std::string*> fields[] = {
            {"origin", &c.origin}, {"sec-fetch-site", &c.fetchSite}, {"cookie", &c.cookie}};
        for (const auto& [name, value] : fields)
            if (!value->empty())
                r.headers[name] = *value;
        return r;
    };
    for (const auto& c : refused) {
        const auto answer = portal.respond(posted(c, "/client/signin", signIn));
        EXPECT_EQ(answer.status, 403) << c.name;
        EXPECT_EQ(answer.headers.count("Location"), 0u) << c.name;
        const auto set = answer.headers.find("Set-Cookie");
        EXPECT_TRUE(set == answer.headers.end() || set->second.rfind("velmora_session=", 0) != 0) << c.name;
        EXPECT_NE(answer.body.find("came from another site"), std::string::npos) << c.name;

        const auto signUpForm =
            posted(c, "/client/signup", "first_name=E&last_name=V&email=eve%40example.org&password_value=x");
        EXPECT_EQ(portal.respond(signUpForm).status, 403) << c.name;
        EXPECT_FALSE(store.userByEmail("eve@example.org")) << c.name;
    }
    // The portal's own page: its Origin, or "null" under its no-referrer policy.
    for (const std::string& origin : {"https://" + host, std::string("null")}) {
        auto own = form;
        own.headers["host"] = host;
        own.headers["origin"] = origin;
        own.headers["sec-fetch-site"] = "same-origin";
        const auto answer = portal.respond(own);
        EXPECT_EQ(answer.status, 303) << origin;
        EXPECT_EQ(answer.headers.at("Set-Cookie").rfind("velmora_session=", 0), 0u) << origin;
    }
}

TEST_F(PortalTest, OutsideTextIsEscapedInPages)
{
    const auto r = portal.respond(
        browserFormPost("/client/signup", "first_name=a&last_name=b&email=%3Cscript%3E&password_value=x"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body.find("<script>"), std::string::npos);
}

TEST_F(ManualVerificationPortalTest, TheLinkVerifiesOnlyWithTheSignUpsPassword)
{
    ASSERT_EQ(signUp("ann@example.org", true).status, 201);
    web::json::value body = web::json::value::object();
    body["username"] = web::json::value::string("ann@example.org");
    body["password"] = web::json::value::string("digest-of-ann@example.org");
    EXPECT_EQ(call("POST", "/users/authenticate", body.serialize()).status, 403);

    const std::string token = lastVerificationToken();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(portal.respond(KeyServerTest::request("GET", "/client/verify?token=wrong")).status, 404);
    // Opening the link (a mail scanner, a preview) verifies nothing; the page asks for the
    // password and carries the login the browser salts it with.
    const auto page = portal.respond(KeyServerTest::request("GET", "/client/verify?token=" + token));
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("data-login=\"ann@example.org\""), std::string::npos);
    EXPECT_NE(page.body.find(PasswordScript::element()), std::string::npos);
    EXPECT_EQ(verify(token, "digest-of-someone-else").status, 403);
    EXPECT_EQ(verify(token, "").status, 403);
    EXPECT_EQ(call("POST", "/users/authenticate", body.serialize()).status, 403);

    EXPECT_EQ(verify(token, "digest-of-ann@example.org").status, 200);
    EXPECT_EQ(verify(token, "digest-of-ann@example.org").status, 404) << "a link is used once";
    EXPECT_EQ(call("POST", "/users/authenticate", body.serialize()).status, 200);
    // The password value never reaches the log.
    EXPECT_EQ(logText.str().find("digest-of-ann"), std::string::npos);
}

TEST_F(ManualVerificationPortalTest, ASquatterNeitherBlocksTheAddressNorGetsItVerified)
{
    // Alice shares a file with carol@corp.example.
    ASSERT_EQ(signUp("alice@example.org", true).status, 201);
    ASSERT_TRUE(store.verifyUserByEmail("alice@example.org"));
    const auto alice = login("alice@example.org");
    web::json::value file = web::json::value::object();
    file["name"] = web::json::value::string("f.velm");
    file["GUID"] = web::json::value::string("AAECAwQFBgcI");
    file["encrypted_file_key_hash"] = web::json::value::string(KeyServerTest::keyHashOf(vectors().capsule));
    ASSERT_EQ(call("POST", "/files", file.serialize(), alice.authorization).status, 201);

    // Eve signs up first with carol's address, her own password and her own keys.
    ASSERT_EQ(signUpAs("carol@corp.example", "eve's digest", vectors().ownerPublicKey).status, 201);
    const std::string evesToken = lastVerificationToken();
    ASSERT_EQ(call("POST", "/files/AAECAwQFBgcI/permissions", "{\"invitee_emails\": \"carol@corp.example\"}",
                   alice.authorization)
                  .status,
              200);
    // Alice's program is never asked for a key towards Eve's public key.
    EXPECT_TRUE(store.notifications(alice.userId, false).empty());
    // The real carol can still sign up, and both links reach carol's mailbox.
    ASSERT_EQ(signUpAs("carol@corp.example", "carol's digest", vectors().recipientPublicKey).status, 201);
    const std::string carolsToken = lastVerificationToken();
    ASSERT_NE(evesToken, carolsToken);

    // Carol follows Eve's link with her own password: it is not that sign-up's password.
    EXPECT_EQ(verify(evesToken, "carol's digest").status, 403);
    EXPECT_FALSE(store.verifiedUserByEmail("carol@corp.example"));
    EXPECT_EQ(verify(carolsToken, "carol's digest").status, 200);
    const auto carol = store.verifiedUserByEmail("carol@corp.example");
    ASSERT_TRUE(carol);
    EXPECT_EQ(carol->mainPublicKey, ServerCrypto::base64Encode(vectors().recipientPublicKey));
    // Eve's sign-up is gone with the verification, and the address is now taken.
    EXPECT_TRUE(store.pendingUsersByEmail("carol@corp.example").empty());
    EXPECT_EQ(verify(evesToken, "eve's digest").status, 404);
    EXPECT_EQ(signUpAs("carol@corp.example", "eve's digest", vectors().ownerPublicKey).status, 409);

    // Alice is asked for a key towards carol's public key only; Eve cannot even sign in.
    const auto requests = store.notifications(alice.userId, false);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].recipientPublicKey, ServerCrypto::base64Encode(vectors().recipientPublicKey));
    web::json::value eve = web::json::value::object();
    eve["username"] = web::json::value::string("carol@corp.example");
    eve["password"] = web::json::value::string("eve's digest");
    EXPECT_EQ(call("POST", "/users/authenticate", eve.serialize()).status, 401);
}

TEST_F(ManualVerificationPortalTest, UnverifiedSignUpsExpire)
{
    long long now = 5000000;
    store.setClock([&now] { return now; });
    ASSERT_EQ(signUp("ann@example.org", true).status, 201);
    const std::string token = lastVerificationToken();
    now += config.unverifiedSeconds - 60;
    accounts.removeExpired();
    EXPECT_EQ(store.pendingUsersByEmail("ann@example.org").size(), 1u);
    now += 120;
    accounts.removeExpired();
    EXPECT_TRUE(store.pendingUsersByEmail("ann@example.org").empty());
    EXPECT_EQ(verify(token, "digest-of-ann@example.org").status, 404);
}

// The link's age is checked when it is used: past unverified_days it neither shows the page
// nor verifies, even while the sign-up has not been removed yet; its password checks are no
// longer the account's.
TEST_F(ManualVerificationPortalTest, AnExpiredLinkVerifiesNothingBeforeItIsRemoved)
{
    long long now = 5000000;
    store.setClock([&now] { return now; });
    ASSERT_EQ(signUp("ann@example.org", true).status, 201);
    const std::string token = lastVerificationToken();
    now += config.unverifiedSeconds + 3 * 24 * 3600;
    EXPECT_EQ(portal.respond(KeyServerTest::request("GET", "/client/verify?token=" + token)).status, 404);
    EXPECT_EQ(portal.passwordAccount(formPost("/client/verify", "token=" + token + "&password_value=x")),
              std::optional<std::string>(""));
    EXPECT_EQ(verify(token, "digest-of-ann@example.org").status, 404);
    EXPECT_FALSE(store.verifiedUserByEmail("ann@example.org"));
    EXPECT_EQ(store.pendingUsersByEmail("ann@example.org").size(), 1u);
}

TEST_F(ManualVerificationPortalTest, InvitationWaitsForVerification)
{
    ASSERT_EQ(signUp("ann@example.org", true).status, 201);
    ASSERT_TRUE(store.verifyUserByEmail("ann@example.org"));
    const auto ann = login("ann@example.org");
    web::json::value file = web::json::value::object();
    file["name"] = web::json::value::string("f.velm");
    file["GUID"] = web::json::value::string("AAECAwQFBgcI");
    file["encrypted_file_key_hash"] = web::json::value::string(KeyServerTest::keyHashOf("x"));
    ASSERT_EQ(call("POST", "/files", file.serialize(), ann.authorization).status, 201);
    ASSERT_EQ(
        call("POST", "/files/AAECAwQFBgcI/permissions", "{\"invitee_emails\": \"bob@example.org\"}", ann.authorization)
            .status,
        200);
    // Someone signing up with the invited address gets nothing until the address is proven.
    ASSERT_EQ(signUp("bob@example.org", true).status, 201);
    EXPECT_TRUE(store.notifications(ann.userId, false).empty());
    ASSERT_TRUE(store.verifyUserByEmail("bob@example.org"));
    EXPECT_EQ(store.notifications(ann.userId, false).size(), 1u);
}

class PortalPermissionsTest : public PortalTest {
protected:
    // The owner registers "<b>plan</b>.velm" and grants it to the recipient, who has no
    // re-encryption key yet and so cannot decrypt.
    void shareWithoutKey(const Session& owner, const Session& recipient)
    {
        web::json::value file = web::json::value::object();
        file["name"] = web::json::value::string("<b>plan</b>.velm");
        file["GUID"] = web::json::value::string("AAECAwQFBgcI");
        file["encrypted_file_key_hash"] = web::json::value::string(KeyServerTest::keyHashOf(vectors().capsule));
        ASSERT_EQ(call("POST", "/files", file.serialize(), owner.authorization).status, 201);
        const std::string grant = "{\"invitee_emails\": \"" + recipient.email + "\"}";
        ASSERT_EQ(call("POST", "/files/AAECAwQFBgcI/permissions", grant, owner.authorization).status, 200);
        web::json::value reEncrypt = web::json::value::object();
        reEncrypt["GUID"] = web::json::value::string("AAECAwQFBgcI");
        reEncrypt["header"] = web::json::value::string(ServerCrypto::base64Encode(vectors().capsule));
        EXPECT_EQ(call("POST", "/re_encrypt", reEncrypt.serialize(), recipient.authorization).status, 403);
    }
    // Signs in through the portal's form with the password value the page derived; the
    // session cookie ("" when refused).
    std::string signIn(const std::string& email, const std::string& value, int expected = 303)
    {
        const auto r = portal.respond(browserFormPost(
            "/client/signin", "email=" + encoded(email) + "&password_value=" + encoded(value) + "&guid=AAECAwQFBgcI"));
        EXPECT_EQ(r.status, expected) << r.body;
        const auto cookie = r.headers.find("Set-Cookie");
        if (cookie == r.headers.end())
            return {};
        EXPECT_NE(cookie->second.find("HttpOnly; SameSite=Strict"), std::string::npos);
        EXPECT_EQ(r.headers.at("Location"), "/client/files/AAECAwQFBgcI/permissions");
        return cookie->second.substr(0, cookie->second.find(';'));
    }
    HttpResponse page(const std::string& cookie, const std::string& query = std::string())
    {
        auto r = KeyServerTest::request("GET", "/client/files/AAECAwQFBgcI/permissions");
        r.query = query;
        if (!cookie.empty())
            r.headers["cookie"] = "theme=dark; " + cookie;
        return portal.respond(r);
    }
    HttpResponse revoke(const std::string& cookie, const std::string& form)
    {
        auto r = formPost("/client/files/AAECAwQFBgcI/revocations", form);
        r.headers["cookie"] = cookie;
        return portal.respond(r);
    }
    static std::string tokenOf(const HttpResponse& page)
    {
        std::smatch m;
        EXPECT_TRUE(std::regex_search(page.body, m, std::regex("name=\"token\" value=\"([^\"]+)\"")));
        return m.size() > 1 ? m[1].str() : std::string();
    }
};

TEST_F(PortalPermissionsTest, TheOwnerSeesGranteesAndTheLogAndRevokesAfterConfirming)
{
    const auto ann = account("ann@example.org");
    const auto bob = account("bob@example.org");
    account("eve@example.org");
    ASSERT_NO_FATAL_FAILURE(shareWithoutKey(ann, bob));

    // Without a session the page asks to sign in; a wrong password or another account gets nothing.
    EXPECT_NE(page("").body.find("action=\"/client/signin\""), std::string::npos);
    EXPECT_TRUE(signIn("ann@example.org", "wrong", 401).empty());
    const std::string bobSession = signIn("bob@example.org", "digest-of-bob@example.org");
    EXPECT_EQ(page(bobSession).status, 404);
    EXPECT_EQ(page(bobSession).body.find("bob@example.org</td>"), std::string::npos);

    const std::string session = signIn("ann@example.org", "digest-of-ann@example.org");
    auto shown = page(session);
    ASSERT_EQ(shown.status, 200) << shown.body;
    EXPECT_EQ(shown.headers.at("Cache-Control"), "no-store");
    EXPECT_NE(shown.body.find("&lt;b&gt;plan&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(shown.body.find("data-label=\"Recipient\">bob@example.org</td>"), std::string::npos);
    EXPECT_NE(shown.body.find("key not authorized yet"), std::string::npos);
    EXPECT_NE(shown.body.find("keeps that plaintext"), std::string::npos);
    EXPECT_NE(shown.body.find("aria-label=\"Revoke the access of bob@example.org\""), std::string::npos);
    const std::string token = tokenOf(shown);

    // A revocation needs the session's token, then a confirmation.
    EXPECT_EQ(revoke(session, "email=bob%40example.org&confirm=yes").status, 403);
    EXPECT_EQ(revoke(bobSession, "email=bob%40example.org&confirm=yes&token=" + token).status, 403);
    EXPECT_TRUE(store.isPermitted(store.fileByGuid("AAECAwQFBgcI")->id, "bob@example.org"));
    const auto asked = revoke(session, "email=bob%40example.org&token=" + token);
    ASSERT_EQ(asked.status, 200);
    EXPECT_NE(asked.body.find("Revoke access?"), std::string::npos);
    EXPECT_NE(asked.body.find("name=\"confirm\" value=\"yes\""), std::string::npos);
    EXPECT_TRUE(store.isPermitted(store.fileByGuid("AAECAwQFBgcI")->id, "bob@example.org"));
    const auto done = revoke(session, "email=bob%40example.org&confirm=yes&token=" + token);
    ASSERT_EQ(done.status, 200);
    EXPECT_NE(done.body.find("The access of bob@example.org is revoked."), std::string::npos);
    EXPECT_NE(done.body.find("Nobody else may decrypt this file."), std::string::npos);
    EXPECT_EQ(store.access(store.fileByGuid("AAECAwQFBgcI")->id, "bob@example.org"), KeyStore::Access::Revoked);

    // The log pages: newest first, 25 at a time (30 requesters: one line each).
    for (int i = 0; i < 30; ++i)
        store.recordAccess(store.fileByGuid("AAECAwQFBgcI")->id, "r" + std::to_string(i) + "@example.org",
                           "not granted");
    shown = page(session);
    EXPECT_NE(shown.body.find("1 to 25 of 31"), std::string::npos);
    EXPECT_NE(shown.body.find("?offset=25#log\">Older entries"), std::string::npos);
    shown = page(session, "offset=25");
    EXPECT_NE(shown.body.find("26 to 31 of 31"), std::string::npos);
    EXPECT_NE(shown.body.find("key not authorized yet"), std::string::npos);
    EXPECT_NE(shown.body.find("Newer entries"), std::string::npos);

    // Signing out ends the session.
    auto out = formPost("/client/signout", "token=" + token);
    out.headers["cookie"] = session;
    EXPECT_EQ(portal.respond(out).status, 303);
    EXPECT_NE(page(session).body.find("action=\"/client/signin\""), std::string::npos);
}

TEST_F(ManualVerificationPortalTest, PasswordChecksOfVerificationAndKeyChangesCountAgainstTheirAccount)
{
    ASSERT_EQ(signUp("Ann@Example.org", true).status, 201);
    const std::string token = lastVerificationToken();
    EXPECT_EQ(portal.passwordAccount(formPost("/client/verify", "token=" + token + "&password_value=x")),
              std::optional<std::string>("ann@example.org"));
    EXPECT_EQ(portal.passwordAccount(formPost("/client/verify", "token=unknown&password_value=x")),
              std::optional<std::string>(""));
    EXPECT_FALSE(portal.passwordAccount(KeyServerTest::request("GET", "/client/verify?token=" + token)));

    // Whether a key change checks the password is read from the parsed body, however the
    // member's name is spelled in the text.
    const std::vector<std::pair<std::string, bool>> changes = {
        {R"({"password": "n", "current_password": "c"})", true},
        {R"({"password": "n", "current\u005fpassword": "c"})", true},
        {R"({"password": "n", "\u0063urrent_password": "c"})", true},
        {R"({"seed": null})", false},
        {R"({"seed": null, "note": "current_password"})", false},
    };
    for (const auto& [body, checks] : changes) {
        const auto change = KeyServerTest::request("PATCH", "/users/1", body, "ApiKey Ann@Example.org:key");
        EXPECT_EQ(api.passwordAccount(change), checks ? std::optional<std::string>("ann@example.org") : std::nullopt)
            << body;
    }
    EXPECT_EQ(api.passwordAccount(KeyServerTest::request("POST", "/users/authenticate",
                                                         R"({"\u0075sername": "Ann@Example.org", "password": "x"})")),
              std::optional<std::string>("ann@example.org"));
    EXPECT_FALSE(
        api.passwordAccount(KeyServerTest::request("GET", "/users/1/notifications", "", "ApiKey ann@example.org:key")));
}
