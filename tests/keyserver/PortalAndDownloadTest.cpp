/*
 * Handler-level tests for the portal pages, sign-up by JSON and by form, account verification
 * links, the owner-only permissions page, form decoding and the installer download handler.
 * Requests go through the fixture's portal handler or its API call helper. Results are then
 * checked against the response and against the fixture's account store. The download tests build a
 * throwaway directory that holds an installer, a file outside it and a symlink pointing out, to
 * show that only plain names inside the directory are served.
 */
#include "HandlerFixture.h"

#include "keyserver/DownloadHandler.h"
#include "keyserver/FormData.h"
#include "pre/Digest.h"

#include <boost/filesystem.hpp>

#include <fstream>
#include <regex>

namespace fs = boost::filesystem;

namespace {
// Builds a POST with a form content type under the lowercase header key, so the handler decodes
// the body as a urlencoded form rather than as JSON.
HttpRequest formPost(const std::string& path, const std::string& body)
{
    auto r = KeyServerTest::request("POST", path, body);
    r.headers["content-type"] = "application/x-www-form-urlencoded";
    return r;
}
} // namespace

class PortalTest : public HandlerFixture { };

// Passing false to HandlerFixture yields accounts that, as the tests below show, cannot log in
// until their verification link is opened.
class ManualVerificationPortalTest : public HandlerFixture {
protected:
    ManualVerificationPortalTest()
        : HandlerFixture(false)
    {
    }
};

TEST_F(PortalTest, PagesAreServed)
{
    // Each listed page is served as UTF-8 HTML.
    for (const std::string path : {"/", "/client/signup", "/product/"}) {
        const auto r = portal.respond(KeyServerTest::request("GET", path));
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.contentType, "text/html; charset=utf-8");
        EXPECT_NE(r.body.find("<!DOCTYPE html>"), std::string::npos);
    }
    // The portal page reads "#file|GUID|permissions" itself (fragments never reach a server).
    EXPECT_NE(portal.respond(KeyServerTest::request("GET", "/")).body.find("'permissions'"), std::string::npos);
    // Unknown paths get 404.
    EXPECT_EQ(portal.respond(KeyServerTest::request("GET", "/missing")).status, 404);
}

TEST_F(PortalTest, JsonSignUpRefusesDuplicatesAndBadInput)
{
    EXPECT_EQ(signUp("ann@example.org", true).status, 201);
    // An address that differs only in letter case counts as the same account and gets 409.
    const auto again = signUp("ANN@example.org", true);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(errorText(again), "An account with this e-mail address already exists");
    EXPECT_EQ(signUp("not an address", true).status, 400);
    EXPECT_EQ(signUp("bob@example.org", true, "too short").status, 400);
    // A body that is not JSON is refused with 400 and its own error text.
    const auto r = portal.respond(KeyServerTest::request("POST", "/client/signup", "{oops"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(errorText(r), "The request body is not valid JSON");
}

TEST_F(PortalTest, FormSignUpStoresTheSameVerifierTheProgramWouldSend)
{
    // The form is percent-decoded: %27 becomes an apostrophe, %40 becomes @ and + becomes a space,
    // so the stored password is "s3cret pw".
    const auto r = portal.respond(
        formPost("/client/signup", "first_name=Ann&last_name=O%27Neil&email=ann%40example.org&password=s3cret+pw"));
    ASSERT_EQ(r.status, 201) << r.body;
    // The program logs in with deriveKeyText(password, login, 50000).
    EXPECT_TRUE(accounts.checkPassword("ann@example.org", deriveKeyText("s3cret pw", "ann@example.org", 50000)));
    EXPECT_EQ(store.userByEmail("ann@example.org")->lastName, "O'Neil");
}

TEST_F(PortalTest, OutsideTextIsEscapedInPages)
{
    // An invalid address containing markup is refused, and the error page never echoes it
    // unescaped.
    const auto r = portal.respond(formPost("/client/signup", "first_name=a&last_name=b&email=%3Cscript%3E&password=x"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body.find("<script>"), std::string::npos);
}

TEST_F(ManualVerificationPortalTest, AccountIsUsableOnlyAfterItsVerificationLink)
{
    ASSERT_EQ(signUp("ann@example.org", true).status, 201);
    web::json::value body = web::json::value::object();
    body["username"] = web::json::value::string("ann@example.org");
    body["password"] = web::json::value::string("digest-of-ann@example.org");
    auto r = call("POST", "/users/authenticate", body.serialize());
    // Log-in is refused with 403 until the account is verified.
    EXPECT_EQ(r.status, 403);

    std::smatch m;
    const std::string log = logText.str();
    // The verification link is written to the log; the token is taken from it there.
    ASSERT_TRUE(std::regex_search(log, m, std::regex("client/verify\\?token=([A-Za-z0-9_-]+)")));
    // A wrong token gives 404; the right one works once, then gives 404 again, so tokens are
    // single-use.
    EXPECT_EQ(portal.respond(KeyServerTest::request("GET", "/client/verify?token=wrong")).status, 404);
    EXPECT_EQ(portal.respond(KeyServerTest::request("GET", "/client/verify?token=" + m[1].str())).status, 200);
    EXPECT_EQ(portal.respond(KeyServerTest::request("GET", "/client/verify?token=" + m[1].str())).status, 404);
    EXPECT_EQ(call("POST", "/users/authenticate", body.serialize()).status, 200);
    // The password value never reaches the log.
    EXPECT_EQ(log.find("digest-of-ann"), std::string::npos);
}

TEST_F(ManualVerificationPortalTest, InvitationWaitsForVerification)
{
    ASSERT_EQ(signUp("ann@example.org", true).status, 201);
    // Ann is verified straight through the store, so only Bob's state matters below.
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
    // Ann gets no notification while Bob's sign-up is unverified, and exactly one once Bob's
    // address is proven.
    EXPECT_TRUE(store.notifications(ann.userId, false).empty());
    ASSERT_TRUE(store.verifyUserByEmail("bob@example.org"));
    EXPECT_EQ(store.notifications(ann.userId, false).size(), 1u);
}

TEST_F(PortalTest, PermissionsPageShowsTheOwnersGrantsOnly)
{
    for (const std::string who : {"ann", "bob"})
        ASSERT_EQ(portal
                      .respond(formPost("/client/signup",
                                        "first_name=A&last_name=B&email=" + who + "%40example.org&password=pw"))
                      .status,
                  201);
    web::json::value body = web::json::value::object();
    body["username"] = web::json::value::string("ann@example.org");
    // The API log-in sends the derived key, while the permissions form below takes the plain
    // password.
    body["password"] = web::json::value::string(deriveKeyText("pw", "ann@example.org", 50000));
    const auto r = call("POST", "/users/authenticate", body.serialize());
    ASSERT_EQ(r.status, 200);
    const std::string auth = "ApiKey ann@example.org:" + parse(r).at("api_key").as_string();
    web::json::value file = web::json::value::object();
    // A name containing markup checks that the page escapes it.
    file["name"] = web::json::value::string("<b>plan</b>.velm");
    file["GUID"] = web::json::value::string("AAECAwQFBgcI");
    file["encrypted_file_key_hash"] = web::json::value::string(KeyServerTest::keyHashOf("x"));
    ASSERT_EQ(call("POST", "/files", file.serialize(), auth).status, 201);
    ASSERT_EQ(call("POST", "/files/AAECAwQFBgcI/permissions", "{\"invitee_emails\": \"bob@example.org\"}", auth).status,
              200);

    const auto page =
        portal.respond(formPost("/client/permissions", "email=ann%40example.org&password=pw&guid=AAECAwQFBgcI"));
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("bob@example.org"), std::string::npos);
    EXPECT_NE(page.body.find("&lt;b&gt;plan&lt;/b&gt;"), std::string::npos);
    // A user who is not the file's owner gets 404, and a wrong password gets 401.
    EXPECT_EQ(
        portal.respond(formPost("/client/permissions", "email=bob%40example.org&password=pw&guid=AAECAwQFBgcI")).status,
        404);
    EXPECT_EQ(
        portal.respond(formPost("/client/permissions", "email=ann%40example.org&password=no&guid=AAECAwQFBgcI")).status,
        401);
}

TEST(FormDataTest, DecodesFormsAndQueries)
{
    // A key with no "=" is still present, an invalid escape such as "%zz" stays literal, "%41"
    // decodes to "A", and a cut-off "%4" is left as it is.
    const auto f = FormData::parse("a=1&b=x+y%21&c&d=%zz&e=%41");
    EXPECT_EQ(f.value("a"), "1");
    EXPECT_EQ(f.value("b"), "x y!");
    EXPECT_TRUE(f.has("c"));
    EXPECT_EQ(f.value("d"), "%zz");
    EXPECT_EQ(f.value("e"), "A");
    EXPECT_EQ(FormData::decode("%4"), "%4");
}

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A random suffix keeps parallel runs apart. The symlink inside installers points at a
        // file outside it.
        root = fs::temp_directory_path() / fs::unique_path("velmora-download-%%%%%%%%");
        fs::create_directories(root / "installers");
        std::ofstream(root / "installers" / "VelmoraInstaller.exe") << "installer";
        std::ofstream(root / "secret.txt") << "secret";
        fs::create_symlink(root / "secret.txt", root / "installers" / "link.exe");
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(DownloadTest, ServesPlainFileNamesInsideTheDirectoryOnly)
{
    DownloadHandler handler((root / "installers").string());
    const auto ok = handler.respond(KeyServerTest::request("GET", "/VelmoraInstaller.exe"));
    EXPECT_EQ(ok.status, 200);
    // A success returns the file's path for sending, not its content.
    EXPECT_EQ(fs::path(ok.filePath), root / "installers" / "VelmoraInstaller.exe");
    // Refused: the directory itself, "..", dot-files, subdirectories, symlinks, missing names,
    // percent-encoded dots and a doubled slash. Each gets 404 with no file path.
    for (const std::string path : {"/", "/../secret.txt", "/..", "/.hidden", "/sub/VelmoraInstaller.exe", "/link.exe",
                                   "/missing.exe", "/%2e%2e/secret.txt", "//etc/passwd"}) {
        const auto r = handler.respond(KeyServerTest::request("GET", path));
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_TRUE(r.filePath.empty()) << path;
    }
    // Any method other than GET, such as POST, gets 405.
    EXPECT_EQ(handler.respond(KeyServerTest::request("POST", "/VelmoraInstaller.exe", "x")).status, 405);
}
