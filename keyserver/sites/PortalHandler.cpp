/*
 * Serves the portal's pages and form posts by matching each request against a static table of
 * routes and calling that row's handler with any GUID taken from the path. Each row also says
 * whose password the request carries, which passwordAccount reports before the handler runs.
 * Browser sign-up and sign-in forms are bound to a pre-session cookie through a hashed token.
 * After sign-in, a session cookie holding an API key identifies the owner, and state-changing
 * forms carry a second token hashed from that key. Bodies are read through RequestBody, so the
 * password lookup and the handler share one parse.
 */
#include "keyserver/sites/PortalHandler.h"

#include "keyserver/sites/RequestBody.h"

#include "text/EmailAddress.h"
#include "text/Utf8.h"
#include "keyserver/sites/FormData.h"
#include "keyserver/sites/HtmlPage.h"
#include "keyserver/sites/JsonRequest.h"
#include "keyserver/sites/KeyMaterial.h"
#include "keyserver/sites/PasswordScript.h"
#include "keyserver/sites/PermissionsPage.h"
#include "keyserver/common/ServerCrypto.h"

namespace {
// Holds the session's API key. signIn sets it with Path=/client/, Secure, HttpOnly and
// SameSite=Strict, and signOut clears it with the same attributes plus Max-Age=0.
const char* const sessionCookie = "velmora_session";
// A browser's pre-session: set with the sign-in and sign-up forms, which carry a token derived
// from it. A form posted from another site comes without the cookie (SameSite=Strict) and
// without the token, so it can neither sign the browser in to another account nor sign up.
const char* const preSessionCookie = "velmora_presession";
// Answers both the GET and the POST of a verification link whose token no longer leads to a
// pending sign-up.
const char* const invalidLinkText =
    "This verification link is not valid (it may have been used already, or its sign-up expired)";

// The sign-up form, carrying the browser's pre-session token.
std::string signUpFormHtml(const std::string& token)
{
    // The password input has no name attribute, so a plain submit never posts it. signUpForm reads
    // only the hidden password_value, which the data-derive script is expected to fill. The
    // pre-session token is escaped before it goes into the attribute.
    return "<main><h1>Create your Velmora account</h1>"
           "<form method=\"post\" action=\"/client/signup\" data-derive>"
           "<input type=\"hidden\" name=\"token\" value=\"" +
        HtmlPage::escape(token) +
        "\"><input type=\"hidden\" name=\"password_value\">"
        "<label for=\"first_name\">First name</label><input id=\"first_name\" name=\"first_name\" "
        "autocomplete=\"given-name\" required>"
        "<label for=\"last_name\">Last name</label><input id=\"last_name\" name=\"last_name\" "
        "autocomplete=\"family-name\" required>"
        "<label for=\"email\">E-mail address</label><input id=\"email\" name=\"email\" type=\"email\" "
        "autocomplete=\"username\" required>"
        "<label for=\"password\">Password</label><input id=\"password\" type=\"password\" "
        "autocomplete=\"new-password\" required>"
        "<p class=\"note\">Your password never leaves this browser: it only sends a value derived from it.</p>"
        "<button type=\"submit\">Sign up</button><p class=\"status\" role=\"status\"></p></form>"
        "<p>Your keys are created the first time you sign in with the Velmora program.</p></main>";
}

// Static markup with no outside text. portal.js turns a "#file|GUID|permissions" fragment into a
// redirect, which the server could not do because fragments are never sent.
const char* const portalHtml = "<main><h1>Velmora portal</h1>"
                               "<p>Encrypt files on your own disk and decide who may open them. "
                               "<a href=\"/client/signup\">Create an account</a> or read about the <a "
                               "href=\"/product/\">product</a>. To see who may open one of your files, choose "
                               "\"Go to portal\" on it in Velmora.</p></main>"
                               "<script src=\"/static/portal.js\"></script>";

// "#file|GUID|permissions" (what the program opens) leads to that file's permissions page;
// fragments never reach the server, so the portal's page reads it with this script.
const char* const portalScript =
    "(function(){var h=decodeURIComponent(location.hash.slice(1)).split('|');"
    "if(h.length===3&&h[0]==='file'&&h[2]==='permissions'&&/^[A-Za-z0-9_-]{12}$/.test(h[1]))"
    "location.replace('/client/files/'+h[1]+'/permissions');})();\n";

// Static text, served as is by the "/product" routes.
const char* const productHtml =
    "<h1>Velmora</h1>"
    "<p>Velmora encrypts files on your disk into \".velm\" files and lets you give other people, named by "
    "e-mail address, the right to decrypt them. The file itself never leaves your hands: you pass it on "
    "by any channel you like.</p>"
    "<h2>How it works</h2><ul>"
    "<li>Each file gets its own random 256-bit key; the file is encrypted with AES-256.</li>"
    "<li>The file key is sealed for you with proxy re-encryption on a BLS24 pairing curve.</li>"
    "<li>When you grant access, your program gives the key server a re-encryption key for the recipient. "
    "The server can turn the file's capsule into one only the recipient opens, and learns nothing itself.</li>"
    "</ul><p><a href=\"/client/signup\">Create an account</a></p>";

// Escapes the title and the text but not cssClass. Every caller in this file passes the literal
// "error" or "ok".
std::string messagePage(const std::string& title, const std::string& cssClass, const std::string& text)
{
    return HtmlPage::render(title,
                            "<h1>" + HtmlPage::escape(title) + "</h1><p class=\"" + cssClass + "\">" +
                                HtmlPage::escape(text) + "</p>");
}

// rfind with position 0 only checks whether the header starts with the type, so
// "application/x-www-form-urlencoded; charset=UTF-8" also counts as a form post.
bool isFormPost(const HttpRequest& request)
{
    return request.header("content-type").rfind("application/x-www-form-urlencoded", 0) == 0;
}

// The value of one cookie of the request, "" when it has none.
std::string cookie(const HttpRequest& request, const std::string& name)
{
    // Splits the header on ';', drops leading spaces from each piece and returns the value after
    // the first "name=". For example, "a=1; s=xyz" looked up as "s" yields the piece " s=xyz",
    // trimmed to "s=xyz", giving "xyz".
    const std::string header = request.header("cookie");
    std::size_t start = 0;
    while (start < header.size()) {
        auto end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        std::string pair = header.substr(start, end - start);
        const auto first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? std::string() : pair.substr(first);
        // Comparing with name plus "=" keeps a cookie named "s2" from matching a lookup of "s".
        if (pair.compare(0, name.size() + 1, name + "=") == 0)
            return pair.substr(name.size() + 1);
        start = end + 1;
    }
    return {};
}

// Whether `path` is `pattern`; a "{guid}" in the pattern stands for a file's GUID, which goes
// to `guid`.
bool pathMatches(const std::string& pattern, const std::string& path, std::string& guid)
{
    // "{guid}" is 6 characters and a GUID is exactly 12. For "/client/files/{guid}/permissions",
    // the prefix is 14 characters and the suffix 12, so only a path of 38 characters with that
    // prefix and suffix can match.
    const auto slot = pattern.find("{guid}");
    if (slot == std::string::npos)
        return path == pattern;
    const std::string prefix = pattern.substr(0, slot);
    const std::string suffix = pattern.substr(slot + 6);
    if (path.size() != prefix.size() + 12 + suffix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    // guid is written before isFileGuid runs, so a rejected path still leaves its 12 characters in
    // guid. lookup may overwrite them when it tries later rows.
    guid = path.substr(prefix.size(), 12);
    return ServerCrypto::isFileGuid(guid);
}

// A 303 makes the browser follow with a GET, so reloading after a POST does not send the form
// again.
HttpResponse redirect(const std::string& location)
{
    HttpResponse r = HttpResponse::html(303, std::string());
    r.headers["Location"] = location;
    return r;
}

// One of the portal's own style sheets or scripts.
HttpResponse asset(const char* contentType, std::string text)
{
    // Only the content type and body are set; status and headers stay at HttpResponse's defaults.
    HttpResponse r;
    r.contentType = contentType;
    r.body = std::move(text);
    return r;
}

// Pages shown to a signed-in owner are not kept by shared caches.
HttpResponse privatePage(int status, std::string page)
{
    // Adds "Cache-Control: no-store" so grantee lists, logs and form tokens are not stored by any
    // cache.
    HttpResponse r = HttpResponse::html(status, std::move(page));
    r.headers["Cache-Control"] = "no-store";
    return r;
}
} // namespace

// Both are held by reference, so the store and the account service must outlive the handler.
PortalHandler::PortalHandler(KeyStore& s, AccountService& a)
    : store(s)
    , accounts(a)
{
}

// The HTML error page for browsers; refusal picks this or a JSON error depending on the request.
HttpResponse PortalHandler::failure(int status, const std::string& text) const
{
    return HttpResponse::html(status, messagePage("Error", "error", text));
}

// Repeats route's lookup, so the same row that will handle the request decides the account. Routes
// that check nothing give nullopt. A verification post gives the canonical e-mail of its token's
// sign-up, or "" when the token names none. Sign-up and sign-in give the canonical "email" field,
// from the form or from JSON. A JSON body that fails to parse gives "" instead of throwing.
std::optional<std::string> PortalHandler::passwordAccount(const HttpRequest& request) const
{
    std::string guid;
    const Route* found = lookup(request, guid);
    if (!found || found->password == PasswordCheck::None)
        return std::nullopt;
    if (found->password == PasswordCheck::VerificationToken) {
        const auto user = accounts.signUpOfVerificationToken(RequestBody::form(request).value("token"));
        return user ? EmailAddress::canonical(user->email) : std::string();
    }
    if (isFormPost(request))
        return EmailAddress::canonical(RequestBody::form(request).value("email"));
    try {
        return EmailAddress::canonical(RequestBody::json(request).optionalString("email", 254).value_or(""));
    } catch (const JsonRequest::Invalid&) {
        return std::string();
    }
}

// Only a non-form POST, which is the program's JSON sign-up, gets a JSON error. GETs and form
// posts get the HTML page.
HttpResponse PortalHandler::refusal(const HttpRequest& request, int status, const std::string& text) const
{
    if (request.method == "POST" && !isFormPost(request))
        return HttpResponse::error(status, text);
    return failure(status, text);
}

// Order decides the answer, because lookup returns the first row that fits. The "*" row for
// sign-up and verification sits after their GET and POST rows, so only other methods reach its
// 405. A GET row also answers HEAD.
const std::vector<PortalHandler::Route>& PortalHandler::routes()
{
    using P = PasswordCheck;
    // clang-format off
    static const std::vector<Route> table = {
        {"GET", {"/client/signup", "/client/signup/"}, P::None,
         [](PortalHandler&, const HttpRequest& r, const std::string&) {
             // Sets the pre-session cookie when the browser has none, so the later POST can be
             // checked against the token in the form.
             return withPreSession(r, [](const std::string& token) {
                 return HttpResponse::html(
                     200, HtmlPage::render("Sign up", signUpFormHtml(token) + PasswordScript::element()));
             });
         }},
        {"POST", {"/client/signup", "/client/signup/"}, P::Email,
         [](PortalHandler& p, const HttpRequest& r, const std::string&) { return p.signUp(r); }},
        {"GET", {"/client/verify"}, P::None,
         [](PortalHandler& p, const HttpRequest& r, const std::string&) { return p.verificationForm(r); }},
        {"POST", {"/client/verify"}, P::VerificationToken,
         [](PortalHandler& p, const HttpRequest& r, const std::string&) { return p.verify(r); }},
        // The sign-up and verification pages name the methods they take.
        {"*", {"/client/signup", "/client/signup/", "/client/verify"}, P::None,
         [](PortalHandler& p, const HttpRequest&, const std::string&) { return p.failure(405, "Method not allowed"); }},
        {"POST", {"/client/signin"}, P::Email,
         [](PortalHandler& p, const HttpRequest& r, const std::string&) { return p.signIn(r); }},
        {"POST", {"/client/signout"}, P::None,
         [](PortalHandler& p, const HttpRequest& r, const std::string&) { return p.signOut(r); }},
        {"GET", {"/client/files/{guid}/permissions"}, P::None,
         [](PortalHandler& p, const HttpRequest& r, const std::string& guid) { return p.permissionsPage(r, guid); }},
        {"POST", {"/client/files/{guid}/revocations"}, P::None,
         [](PortalHandler& p, const HttpRequest& r, const std::string& guid) { return p.revoke(r, guid); }},
        {"GET", {"/", "/index.html"}, P::None,
         [](PortalHandler&, const HttpRequest&, const std::string&) { return HttpResponse::html(200, HtmlPage::render("Portal", portalHtml)); }},
        {"GET", {"/product/", "/product"}, P::None,
         [](PortalHandler&, const HttpRequest&, const std::string&) { return HttpResponse::html(200, HtmlPage::render("Product", productHtml)); }},
        {"GET", {HtmlPage::styleSheetPath}, P::None,
         [](PortalHandler&, const HttpRequest&, const std::string&) { return asset("text/css; charset=utf-8", HtmlPage::styleSheet()); }},
        {"GET", {PasswordScript::path}, P::None,
         [](PortalHandler&, const HttpRequest&, const std::string&) { return asset("text/javascript; charset=utf-8", PasswordScript::source()); }},
        {"GET", {"/static/portal.js"}, P::None,
         [](PortalHandler&, const HttpRequest&, const std::string&) { return asset("text/javascript; charset=utf-8", portalScript); }},
    };
    // clang-format on
    return table;
}

const PortalHandler::Route* PortalHandler::lookup(const HttpRequest& request, std::string& guid)
{
    // HEAD is treated as GET, so every "GET" row answers it too.
    const bool get = request.method == "GET" || request.method == "HEAD";
    for (const auto& r : routes()) {
        const std::string method = r.method;
        // Skips the row unless it takes any method, the exact method, or GET while the request is
        // GET or HEAD.
        if (method != "*" && method != request.method && !(method == "GET" && get))
            continue;
        for (const char* path : r.paths)
            if (pathMatches(path, request.path, guid))
                return &r;
    }
    return nullptr;
}

// guid is filled by lookup only for "{guid}" patterns and stays empty for every other row.
HttpResponse PortalHandler::route(const HttpRequest& request)
{
    std::string guid;
    const Route* found = lookup(request, guid);
    if (!found)
        return failure(404, "This page does not exist");
    return found->handle(*this, request, guid);
}

// Chooses by Content-Type: a form post is the browser page, and anything else is taken as the
// program's JSON.
HttpResponse PortalHandler::signUp(const HttpRequest& request)
{
    return isFormPost(request) ? signUpForm(request) : signUpJson(request);
}

// Each required field has a length cap (200, 200, 254, 1024), and KeyMaterial::fromBody reads the
// keys from the same body. Any JsonRequest::Invalid becomes a 400 carrying its message.
HttpResponse PortalHandler::signUpJson(const HttpRequest& request)
{
    AccountService::SignUp s;
    try {
        const auto& body = RequestBody::json(request);
        s.firstName = body.requiredString("first_name", 200);
        s.lastName = body.requiredString("last_name", 200);
        s.email = body.requiredString("email", 254);
        s.password = body.requiredString("password", 1024);
        s.keys = KeyMaterial::fromBody(body);
    } catch (const JsonRequest::Invalid& e) {
        return HttpResponse::error(400, e.what());
    }
    // AccountService supplies both the status and the text of a refusal.
    const auto outcome = accounts.signUp(s);
    if (!outcome.error.empty())
        return HttpResponse::error(outcome.status, outcome.error);
    // Whether the program should tell the person to look for a verification mail.
    web::json::value extra = web::json::value::object();
    // Reports whether a verification mail went out, so the program knows whether to tell the user
    // to look for it.
    extra["verification_sent"] = web::json::value::boolean(outcome.verificationSent);
    return HttpResponse::ok(201, extra);
}

// Unlike the JSON path, this one requires the pre-session token first and answers with HTML pages.
HttpResponse PortalHandler::signUpForm(const HttpRequest& request)
{
    const FormData& form = RequestBody::form(request);
    // A failed check re-renders the form under a 403. withPreSession sets a fresh cookie when the
    // old one is missing, so the new form's token will match.
    if (!preSessionTokenMatches(request, form))
        return withPreSession(request, [](const std::string& token) {
            return HttpResponse::html(
                403,
                HtmlPage::render("Sign up",
                                 "<p class=\"error\" role=\"alert\">This sign-up form has expired "
                                 "or came from another site; please fill it in again.</p>" +
                                     signUpFormHtml(token) + PasswordScript::element()));
        });
    AccountService::SignUp s;
    s.firstName = form.value("first_name");
    s.lastName = form.value("last_name");
    s.email = form.value("email");
    // The page derives the password value in the browser: a password itself is never taken.
    s.password = form.value("password_value");
    // All four fields are checked as UTF-8 in one concatenation. Names are capped at 200 bytes and
    // the password value at 1024; the e-mail length is left to AccountService.
    if (!Utf8::isValid(s.firstName + s.lastName + s.email + s.password) || s.firstName.size() > 200 ||
        s.lastName.size() > 200 || s.password.size() > 1024)
        return failure(400, "The form holds invalid text");
    // An empty password_value means the deriving script did not run, since the visible password
    // field is never posted.
    if (s.password.empty())
        return failure(400, "Please enter a password (the sign-up page needs JavaScript to protect it)");
    const auto outcome = accounts.signUp(s);
    if (!outcome.error.empty())
        return failure(outcome.status, outcome.error);
    return HttpResponse::html(201,
                              messagePage("Account created", "ok",
                                          "Your account was created. Sign in with the Velmora program once it "
                                          "has been verified."));
}

// The token arrives in the query of the mailed link. An unknown or spent token gets 404 before any
// markup is built.
HttpResponse PortalHandler::verificationForm(const HttpRequest& request)
{
    const std::string token = FormData::parse(request.query).value("token");
    const auto user = accounts.signUpOfVerificationToken(token);
    if (!user)
        return failure(404, invalidLinkText);
    // The login is the salt of the password value; it reaches the script as a data attribute.
    const std::string body = "<main><h1>Verify your account</h1>"
                             "<p>Enter the password you chose when you signed up as <strong>" +
        HtmlPage::escape(user->email) +
        "</strong>.</p>"
        "<form id=\"verify\" method=\"post\" action=\"/client/verify\" data-derive data-login=\"" +
        HtmlPage::escape(user->email) + "\"><input type=\"hidden\" name=\"token\" value=\"" + HtmlPage::escape(token) +
        "\">"
        "<input type=\"hidden\" name=\"password_value\" id=\"password_value\">"
        "<label for=\"password\">Password</label>"
        "<input id=\"password\" type=\"password\" autocomplete=\"current-password\" required>"
        "<button type=\"submit\">Verify</button><p class=\"status\" role=\"status\"></p></form></main>" +
        PasswordScript::element();
    return HttpResponse::html(200, HtmlPage::render("Verify your account", body));
}

// Runs only for form posts. The token must still name a sign-up, and the posted value must match
// that sign-up's password before the token is spent.
HttpResponse PortalHandler::verify(const HttpRequest& request)
{
    if (!isFormPost(request))
        return failure(415, "Please use the verification page");
    const FormData& form = RequestBody::form(request);
    const std::string token = form.value("token");
    const std::string value = form.value("password_value");
    const auto user = accounts.signUpOfVerificationToken(token);
    if (!user)
        return failure(404, invalidLinkText);
    // user->email goes into the message through failure's messagePage, which escapes it.
    if (value.empty() || value.size() > 1024 || !accounts.passwordMatches(*user, value))
        return failure(403,
                       "This is not the password of the sign-up for " + user->email +
                           ". Only the person who signed up can verify the account.");
    // The store receives the token's SHA-256 together with the account id. A false result is
    // answered as the address already being verified.
    if (!store.useVerificationToken(ServerCrypto::sha256(token), user->id))
        return failure(409, "This address already belongs to a verified account");
    return HttpResponse::html(200,
                              messagePage("Account verified", "ok", "Your account is verified. You can sign in now."));
}

// key is set even when it is rejected. Empty keys, or keys over 128 characters, never reach
// authorizeKey.
std::optional<UserRecord> PortalHandler::sessionUser(const HttpRequest& request, std::string& key)
{
    key = cookie(request, sessionCookie);
    if (key.empty() || key.size() > 128)
        return std::nullopt;
    return accounts.authorizeKey(key);
}

// Derived from the session key with its own "portal form:" prefix, so it differs from a
// pre-session token made from the same string. Putting it in a page does not reveal the cookie
// itself.
std::string PortalHandler::formToken(const std::string& sessionKey)
{
    return ServerCrypto::base64UrlEncode(ServerCrypto::sha256("portal form:" + sessionKey));
}

// A present cookie of up to 128 characters is reused, so repeated renders carry the same token.
// Otherwise a random key is made and Set-Cookie is added only for that case.
HttpResponse PortalHandler::withPreSession(const HttpRequest& request,
                                           const std::function<HttpResponse(const std::string& token)>& render)
{
    std::string key = cookie(request, preSessionCookie);
    const bool fresh = key.empty() || key.size() > 128;
    if (fresh)
        key = ServerCrypto::randomToken();
    HttpResponse r = render(preSessionToken(key));
    if (fresh)
        r.headers["Set-Cookie"] =
            std::string(preSessionCookie) + "=" + key + "; Path=/client/; Secure; HttpOnly; SameSite=Strict";
    return r;
}

// Same construction as formToken but with the "portal pre-session:" prefix.
std::string PortalHandler::preSessionToken(const std::string& key)
{
    return ServerCrypto::base64UrlEncode(ServerCrypto::sha256("portal pre-session:" + key));
}

// Cookies are shared by every port of a host, so a page of another port could plant a
// pre-session of its own; what the browser says about where the form came from decides
// then: Sec-Fetch-Site, and Origin unless the page withheld it ("null", as the portal's own
// pages do under Referrer-Policy: no-referrer).
bool PortalHandler::preSessionTokenMatches(const HttpRequest& request, const FormData& form)
{
    const std::string site = request.header("sec-fetch-site");
    if (!site.empty() && site != "same-origin")
        return false;
    const std::string origin = request.header("origin");
    if (!origin.empty() && origin != "null" && origin != "https://" + request.header("host"))
        return false;
    // Without a usable cookie there is nothing to compare against, so the form fails even if its
    // token field is set.
    const std::string key = cookie(request, preSessionCookie);
    if (key.empty() || key.size() > 128)
        return false;
    // Compared in constant time, like the session form token in signOut and revoke.
    return ServerCrypto::constantTimeEquals(form.value("token"), preSessionToken(key));
}

// A GUID field that is not a valid file GUID is dropped, so the redirect and the re-rendered form
// only ever carry a validated one.
HttpResponse PortalHandler::signIn(const HttpRequest& request)
{
    if (!isFormPost(request))
        return failure(415, "Please use the sign-in page");
    const FormData& form = RequestBody::form(request);
    const std::string email = form.value("email");
    const std::string value = form.value("password_value");
    std::string guid = form.value("guid");
    if (!ServerCrypto::isFileGuid(guid))
        guid.clear();
    // Re-renders the sign-in form with the error, the same GUID and a pre-session token, setting
    // the cookie if it is missing.
    const auto again = [&](int status, const std::string& text) {
        return withPreSession(request, [&](const std::string& token) {
            return HttpResponse::html(status, PermissionsPage::signIn(guid, token, text));
        });
    };
    // The origin and token check runs before the credentials, so a cross-site post never reaches
    // checkPassword.
    if (!preSessionTokenMatches(request, form))
        return again(403, "This sign-in form has expired or came from another site; please sign in again");
    if (email.empty() || value.empty() || email.size() > 254 || value.size() > 1024)
        return again(400,
                     "Please enter your e-mail address and password (the page needs JavaScript to protect "
                     "your password)");
    // An unverified account gets the same 401 text as a wrong password.
    const auto user = accounts.checkPassword(email, value);
    if (!user || !user->verified)
        return again(401, "Invalid e-mail address or password");
    // The session is an API key of the account: it ends when signed out or after the same
    // idle time, and only its hash is stored.
    HttpResponse r = redirect(guid.empty() ? "/" : "/client/files/" + guid + "/permissions");
    // Each sign-in issues a new API key as the session cookie's value.
    r.headers["Set-Cookie"] = std::string(sessionCookie) + "=" + accounts.issueApiKey(user->id) +
        "; Path=/client/; Secure; HttpOnly; SameSite=Strict";
    return r;
}

// The key is removed only with a matching form token. The cookie is cleared on every request, so a
// cross-site post can at most sign this browser out locally.
HttpResponse PortalHandler::signOut(const HttpRequest& request)
{
    std::string key;
    if (sessionUser(request, key) && isFormPost(request) &&
        ServerCrypto::constantTimeEquals(RequestBody::form(request).value("token"), formToken(key)))
        store.removeApiKey(ServerCrypto::sha256(key));
    HttpResponse r = redirect("/");
    r.headers["Set-Cookie"] =
        std::string(sessionCookie) + "=; Path=/client/; Secure; HttpOnly; SameSite=Strict; Max-Age=0";
    return r;
}

// With no session, the sign-in form is shown under 200 and posts back with this GUID. An unknown
// GUID and another owner's file get the same 404 page.
HttpResponse PortalHandler::permissionsPage(const HttpRequest& request, const std::string& guid,
                                            const std::string& notice)
{
    std::string key;
    const auto user = sessionUser(request, key);
    if (!user)
        return withPreSession(
            request, [&](const std::string& token) { return privatePage(200, PermissionsPage::signIn(guid, token)); });
    const auto file = store.fileByGuid(guid);
    if (!file || file->ownerId != user->id)
        return withPreSession(request, [&](const std::string& token) {
            return privatePage(404,
                               PermissionsPage::signIn(guid, token,
                                                       "You (" + user->email +
                                                           ") have no file with this identifier; sign in as "
                                                           "its owner"));
        });
    PermissionsPage::Content c;
    c.file = *file;
    c.grantees = store.permissions(file->id);
    c.logTotal = store.accessLogSize(file->id);
    // Only digit strings shorter than 10 characters are parsed, so stoll cannot overflow (the
    // largest is 999999999). Anything else leaves the offset at 0.
    const std::string offset = FormData::parse(request.query).value("offset");
    if (!offset.empty() && offset.size() < 10 && offset.find_first_not_of("0123456789") == std::string::npos)
        c.logOffset = std::stoll(offset);
    // Reads one page of logPageSize (25) entries starting at the offset; logTotal lets the page
    // draw its paging links.
    c.log = store.accessLog(file->id, c.logOffset, PermissionsPage::logPageSize);
    c.now = store.now();
    // The token the page's revoke and sign-out forms must post back.
    c.formToken = formToken(key);
    c.notice = notice;
    return privatePage(200, PermissionsPage::page(c));
}

// The session, the form content type and the form token are all checked before anything about the
// file. Failing any of them shows the sign-in form under a 403.
HttpResponse PortalHandler::revoke(const HttpRequest& request, const std::string& guid)
{
    std::string key;
    const auto user = sessionUser(request, key);
    const FormData& form = RequestBody::form(request);
    // A form from another site cannot know the token (and the cookie is SameSite=Strict).
    if (!user || !isFormPost(request) || !ServerCrypto::constantTimeEquals(form.value("token"), formToken(key)))
        return withPreSession(request, [&](const std::string& token) {
            return privatePage(403,
                               PermissionsPage::signIn(guid, token, "Your session has ended; please sign in again"));
        });
    const auto file = store.fileByGuid(guid);
    // Ownership is checked again on the POST, since the GUID comes from the path.
    if (!file || file->ownerId != user->id)
        return failure(404, "You have no file with this identifier");
    // The address is canonicalized, so revocation works on the same form of the address that
    // passwordAccount uses.
    const std::string email = EmailAddress::canonical(form.value("email"));
    if (email.empty() || email.size() > 254)
        return failure(400, "No recipient was named");
    // Without confirm=yes, nothing is changed and a confirmation page is returned that posts the
    // same e-mail with confirm=yes.
    if (form.value("confirm") != "yes")
        return privatePage(200, PermissionsPage::confirmation(*file, email, formToken(key)));
    // store.revoke takes a list of addresses; a non-empty result means at least one grant was
    // removed.
    const bool revoked = !store.revoke(file->id, {email}).empty();
    return permissionsPage(request, guid,
                           revoked ? "The access of " + email + " is revoked. " + PermissionsPage::limitNote()
                                   : email + " had no access to revoke.");
}
