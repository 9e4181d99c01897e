// GoogleTest first: cpprestsdk defines a macro U that its templates would otherwise meet.
#include <gtest/gtest.h>

#include "api/ApiUrls.h"
#include "api/ReplyJson.h"
#include "api/RequestBodies.h"
#include "pre/Digest.h"
#include "pre/TextEncoding.h"

#include <cstdlib>

using web::json::value;

namespace {

// Converts UTF-8 test text to the library's string type before parsing; text that is not JSON
// makes value::parse throw.
value parse(const std::string& text)
{
    return value::parse(utility::conversions::to_string_t(text));
}

} // namespace

// Only an exact match passes: another letter case, a leading or trailing blank, a longer word or
// empty text all give false, and an "error" reply gives false rather than throwing.
TEST(ReplyStatus, OnlyTheExactTextOkIsSuccess)
{
    const struct {
        const char* reply;
        bool ok;
    } cases[] = {
        {R"({"status": "ok"})", true},   {R"({"status": "OK"})", false},
        {R"({"status": "Ok"})", false},  {R"({"status": "ok "})", false},
        {R"({"status": " ok"})", false}, {R"({"status": "okay"})", false},
        {R"({"status": ""})", false},    {R"({"status": "error", "error": {"text": "x"}})", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(replyStatusIsOk(parse(c.reply)), c.ok) << c.reply;
}

// A missing status, a number or null in its place, or an array instead of an object comes out as
// the library's json_exception, not as false, so callers must catch it.
TEST(ReplyStatus, MissingOrMistypedStatusThrowsTheJsonLibrarysError)
{
    for (const char* reply : {R"({"api_key": "k"})", R"({"status": 1})", R"({"status": null})", "[]"}) {
        try {
            replyStatusIsOk(parse(reply));
            ADD_FAILURE() << reply;
        } catch (const web::json::json_exception& e) {
            EXPECT_STRNE(e.what(), "") << reply;
        }
    }
}

TEST(ReplyStatus, ErrorTextIsPassedOnUnchanged)
{
    const value reply = parse(R"({"status": "error", "error": {"text": "Ung\u00fcltige Anmeldung: \"x\""}})");
    EXPECT_EQ(replyErrorText(reply), "Ung\xc3\xbcltige Anmeldung: \"x\"");
    EXPECT_EQ(replyErrorTextOr(parse(R"({"status": "error"})"), "fallback"), "fallback");
    EXPECT_THROW(replyErrorText(parse(R"({"error": "flat"})")), web::json::json_exception);
}

// Device is the fixed text "unknown device", and the username passes through with its non-ASCII
// bytes unchanged.
TEST(LoginBody, CarriesTheLoginDeviceAndADigestSaltedWithTheLogin)
{
    const value body = loginBody("j\xc3\xb6rg@example.org", "secret");
    EXPECT_EQ(body.at(U("username")).as_string(), "j\xc3\xb6rg@example.org");
    EXPECT_EQ(body.at(U("device")).as_string(), "unknown device");
    // The password member is deriveKeyText of the password with the login as salt and 50000 as the
    // count argument.
    EXPECT_EQ(body.at(U("password")).as_string(), deriveKeyText("secret", "j\xc3\xb6rg@example.org", 50000));
    // 44 characters is the padded Base64 length of 32 bytes.
    EXPECT_EQ(body.at(U("password")).as_string().size(), 44u);
    // The same password gives different values for different logins; the password itself is
    // never in the body.
    EXPECT_NE(body.at(U("password")).as_string(),
              loginBody("other@example.org", "secret").at(U("password")).as_string());
    // Searching the whole serialized body shows the plain password appears nowhere in it.
    EXPECT_EQ(utility::conversions::to_utf8string(body.serialize()).find("secret"), std::string::npos);
}

TEST(SignUpBody, SaltsTheDigestWithTheEmail)
{
    const value body = signUpBody("Ann", "Lee", "ann@example.org", "pw");
    EXPECT_EQ(body.at(U("first_name")).as_string(), "Ann");
    EXPECT_EQ(body.at(U("last_name")).as_string(), "Lee");
    EXPECT_EQ(body.at(U("email")).as_string(), "ann@example.org");
    // Sign-up salts with the email and uses the same count as the login body, so a login with that
    // address gives the same value.
    EXPECT_EQ(body.at(U("password")).as_string(), deriveKeyText("pw", "ann@example.org", 50000));
}

TEST(RegistrationBody, HasTheFiveStringMembers)
{
    const value body = registrationBody("a.pdf.AbCdEfGhIjKl.velm", "/home/u/docs", "AbCdEfGhIjKl", "hash=");
    // Without capsule arguments the body has exactly five members, and the digest member holds the
    // fixed text "invalid digest".
    EXPECT_EQ(body.size(), 5u);
    EXPECT_EQ(body.at(U("name")).as_string(), "a.pdf.AbCdEfGhIjKl.velm");
    EXPECT_EQ(body.at(U("path")).as_string(), "/home/u/docs");
    EXPECT_EQ(body.at(U("GUID")).as_string(), "AbCdEfGhIjKl");
    EXPECT_EQ(body.at(U("encrypted_file_key_hash")).as_string(), "hash=");
    EXPECT_EQ(body.at(U("digest")).as_string(), "invalid digest");
}

// A file made here carries its capsule and the proof that this account made it, as Base64.
TEST(RegistrationBody, AFileMadeHereAddsItsCapsuleAndProof)
{
    // A 2160-byte capsule and a 96-byte proof are stored as Base64 and decode back unchanged. An
    // empty proof leaves out both members, even when a capsule is given.
    const value body =
        registrationBody("a.velm", "/tmp", "AbCdEfGhIjKl", "hash=", std::string(2160, 'c'), std::string(96, '\x01'));
    EXPECT_EQ(body.size(), 7u);
    EXPECT_EQ(base64Decode(body.at(U("capsule")).as_string()), std::string(2160, 'c'));
    EXPECT_EQ(base64Decode(body.at(U("capsule_proof")).as_string()), std::string(96, '\x01'));
    // Without a proof (an older file, a header read back) the body keeps its five members.
    EXPECT_EQ(registrationBody("a.velm", "/tmp", "AbCdEfGhIjKl", "hash=", std::string(2160, 'c'), "").size(), 5u);
}

TEST(GrantBody, JoinsAddressesAndAddsTheMemoOnlyForAMessage)
{
    const struct {
        std::vector<std::string> emails;
        const char* joined;
    } cases[] = {
        {{"a@x.org"}, "a@x.org"},
        {{"a@x.org", "b@y.org", "c@z.org"}, "a@x.org,b@y.org,c@z.org"},
        {{}, ""},
    };
    // Addresses are joined with bare commas, with no blanks, and an empty list gives empty text.
    for (const auto& c : cases)
        EXPECT_EQ(joinEmails(c.emails), c.joined);

    const value withoutMessage = grantBody({"a@x.org", "b@y.org"}, "");
    EXPECT_EQ(withoutMessage.at(U("invitee_emails")).as_string(), "a@x.org,b@y.org");
    // The memo member is added only for a non-empty message.
    EXPECT_FALSE(withoutMessage.has_field(U("memo")));

    const value withMessage = grantBody({"a@x.org"}, "It's for you");
    // The memo object holds the message under notes and nothing else.
    EXPECT_EQ(withMessage.at(U("memo")).size(), 1u);
    EXPECT_EQ(withMessage.at(U("memo")).at(U("notes")).as_string(), "It's for you");
}

TEST(GrantConfirmation, NamesTheRecipientsInQuotes)
{
    const std::string body = utility::conversions::to_utf8string(grantBody({"a@x.org", "b@y.org"}, "hi").serialize());
    // The addresses are copied from the invitee_emails text of the serialized body and put between
    // quotes.
    EXPECT_EQ(grantConfirmationMessage(body),
              "You just authorized \"a@x.org,b@y.org\" to decrypt your file. The encrypted file should "
              "be shared with these recipients separately via your preferred way");
    // The addresses appear as JSON text: escapes stay.
    EXPECT_EQ(grantConfirmationMessage(R"({"invitee_emails": "a\"b@x.org"})").substr(0, 32),
              "You just authorized \"a\\\"b@x.org\"");
    // A body without invitee_emails, with a number in its place, or not JSON at all throws
    // json_exception.
    EXPECT_THROW(grantConfirmationMessage(R"({"name": "x"})"), web::json::json_exception);
    EXPECT_THROW(grantConfirmationMessage(R"({"invitee_emails": 5})"), web::json::json_exception);
    EXPECT_THROW(grantConfirmationMessage("not json"), web::json::json_exception);
}

TEST(CircleOfTrust, MessageHasNoBlankBeforeTheParenthesis)
{
    const value notification =
        parse(R"({"memo": {"first_name": "Bo", "last_name": "Lind", "email": "bo@x.org", "contact_id": 3}})");
    EXPECT_EQ(circleOfTrustMessage(notification),
              "Bo Lind(bo@x.org) was added to your circle of trust and can now open the files you shared with them");
    // A memo missing the last name or email throws json_exception rather than giving a partial
    // sentence.
    EXPECT_THROW(circleOfTrustMessage(parse(R"({"memo": {"first_name": "Bo"}})")), web::json::json_exception);
}

TEST(ApiUrls, BasesEndWithASlashAndPathsAreAppended)
{
    // Only the portal base is given with a trailing slash, yet every base comes out ending in
    // exactly one slash. usersUrl keeps a trailing slash while filesUrl and reEncryptUrl have
    // none.
    const ApiUrls urls("https://127.0.0.1:8443", "https://127.0.0.1:8444/", "https://127.0.0.1:8445");
    EXPECT_EQ(urls.apiBase(), "https://127.0.0.1:8443/");
    EXPECT_EQ(urls.usersUrl(), "https://127.0.0.1:8443/users/");
    EXPECT_EQ(urls.filesUrl(), "https://127.0.0.1:8443/files");
    EXPECT_EQ(urls.reEncryptUrl(), "https://127.0.0.1:8443/re_encrypt");
    EXPECT_EQ(urls.authenticateUrl(), "https://127.0.0.1:8443/users/authenticate");
    EXPECT_EQ(urls.versionsUrl(), "https://127.0.0.1:8443/app/versions");
    EXPECT_EQ(urls.signUpUrl(), "https://127.0.0.1:8444/client/signup");
    EXPECT_EQ(urls.downloadBase(), "https://127.0.0.1:8445/");
}

TEST(ApiUrls, EnvironmentOverridesTheCompiledInDefaults)
{
    ::unsetenv("VELMORA_API_URL");
    ::unsetenv("VELMORA_PORTAL_URL");
    ::setenv("VELMORA_DOWNLOAD_URL", "", 1);
    // With the API and portal variables unset and the download variable set but empty, each base
    // keeps its compiled-in https default.
    const ApiUrls defaults = ApiUrls::fromEnvironment();
    EXPECT_EQ(defaults.apiBase().rfind("https://", 0), 0u);
    EXPECT_EQ(defaults.downloadBase().rfind("https://", 0), 0u) << "an empty variable keeps the default";

    ::setenv("VELMORA_API_URL", "https://127.0.0.1:9000", 1);
    ::setenv("VELMORA_PORTAL_URL", "https://localhost:9001/", 1);
    ::setenv("VELMORA_DOWNLOAD_URL", "https://localhost:9002/dl/", 1);
    // Set variables win, and a download base with a path keeps that path. The variables are unset
    // afterwards so later tests see the defaults.
    const ApiUrls local = ApiUrls::fromEnvironment();
    EXPECT_EQ(local.apiBase(), "https://127.0.0.1:9000/");
    EXPECT_EQ(local.signUpUrl(), "https://localhost:9001/client/signup");
    EXPECT_EQ(local.downloadBase(), "https://localhost:9002/dl/");
    ::unsetenv("VELMORA_API_URL");
    ::unsetenv("VELMORA_PORTAL_URL");
    ::unsetenv("VELMORA_DOWNLOAD_URL");
}

// The owner learns at grant time who can open the file now and who waits, and for what.
TEST(GrantConfirmation, SaysWhatEachRecipientWaitsFor)
{
    // Recipients are grouped by state ("ready", "key pending", "sign-up pending") into sentences
    // in that order, with the addresses in each group joined by ", ". A reply without recipients,
    // or with an email that is not a string, gives empty text instead of throwing.
    const struct {
        const char* reply;
        const char* message;
    } cases[] = {
        {R"({"recipients": [{"email": "a@x.org", "state": "ready"}]})", "Can open it now: a@x.org."},
        {R"({"recipients": [{"email": "b@x.org", "state": "key pending"}, {"email": "c@x.org", "state": "key pending"}]})",
         "Can open it once your Velmora has made their key: b@x.org, c@x.org (it does so while it runs; you are told "
         "when)."},
        {R"({"recipients": [{"email": "a@x.org", "state": "ready"}, {"email": "d@x.org", "state": "sign-up pending"}]})",
         "Can open it now: a@x.org. Have no Velmora account yet: d@x.org. They can open it after signing up, once your "
         "Velmora has run after that and made their key."},
        {R"({"refused": []})", ""},
        {R"({"recipients": [{"email": 5}]})", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recipientStatesMessage(parse(c.reply)), c.message) << c.reply;
}
