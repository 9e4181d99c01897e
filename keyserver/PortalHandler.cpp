/*
 * Serves the key server's browser-facing pages: sign-up (HTML form or JSON), e-mail verification,
 * an owner's list of grants for one file, and static portal and product pages. route() sends each
 * path and method to one handler. Handlers parse the form or JSON body, pass accounts to
 * AccountService, and read or change KeyStore directly. Passwords never go on as typed: the
 * program, or the verification page's script, sends a derived password value, and the server-side
 * forms derive the same value with deriveKeyText, salted with the login. Verification tokens are
 * always handed to the store as their SHA-256 hash.
 */
#include "keyserver/PortalHandler.h"

#include "keyserver/FormData.h"
#include "keyserver/HtmlPage.h"
#include "keyserver/JsonRequest.h"
#include "keyserver/ProxyReEncryptor.h"
#include "keyserver/ServerCrypto.h"
#include "pre/Digest.h"

namespace {
// The program sends deriveKeyText(password, login, 50000) as its password value; the
// HTML forms take the password itself and derive the same value here.
constexpr int clientDigestIterations = 50000;

// Has no key-material fields, so a form sign-up creates an account whose key members all stay
// absent.
const char* const signUpFormHtml =
    "<h1>Create your Velmora account</h1>"
    "<form method=\"post\" action=\"/client/signup\">"
    "<label for=\"first_name\">First name</label><input id=\"first_name\" name=\"first_name\" required>"
    "<label for=\"last_name\">Last name</label><input id=\"last_name\" name=\"last_name\" required>"
    "<label for=\"email\">E-mail address</label><input id=\"email\" name=\"email\" type=\"email\" required>"
    "<label for=\"password\">Password</label><input id=\"password\" name=\"password\" type=\"password\" required>"
    "<button type=\"submit\">Sign up</button></form>"
    "<p>Your keys are created the first time you sign in with the Velmora program.</p>";

// The script reads the URL fragment, percent-decoded and split on '|'. Only a fragment of exactly
// "file", a guid and "permissions" fills the hidden guid field, shows the permissions section and
// hides the welcome one. The guid is displayed with textContent, so it is never parsed as markup.
const char* const portalHtml =
    "<h1>Velmora portal</h1>"
    "<section id=\"permissions\" hidden><h2>Permissions of file <code id=\"guid-text\"></code></h2>"
    "<p>Sign in as the owner of the file to see who may decrypt it.</p>"
    "<form method=\"post\" action=\"/client/permissions\">"
    "<input type=\"hidden\" id=\"guid\" name=\"guid\">"
    "<label for=\"email\">E-mail address</label><input id=\"email\" name=\"email\" type=\"email\" required>"
    "<label for=\"password\">Password</label><input id=\"password\" name=\"password\" type=\"password\" required>"
    "<button type=\"submit\">Show permissions</button></form></section>"
    "<section id=\"welcome\"><p>Encrypt files on your own disk and decide who may open them. "
    "<a href=\"/client/signup\">Create an account</a> or read about the <a "
    "href=\"/product/\">product</a>.</p></section>"
    "<script>(function(){var h=decodeURIComponent(location.hash.slice(1)).split('|');"
    "if(h.length===3&&h[0]==='file'&&h[2]==='permissions'){"
    "document.getElementById('guid').value=h[1];document.getElementById('guid-text').textContent=h[1];"
    "document.getElementById('permissions').hidden=false;document.getElementById('welcome').hidden=true;}})();</"
    "script>";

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

// Escapes the title and the text but inserts cssClass as it is, so callers must pass only fixed
// class names such as "error" or "ok".
std::string messagePage(const std::string& title, const std::string& cssClass, const std::string& text)
{
    return HtmlPage::render(title,
                            "<h1>" + HtmlPage::escape(title) + "</h1><p class=\"" + cssClass + "\">" +
                                HtmlPage::escape(text) + "</p>");
}

// Matches the media type as a prefix, so a value with parameters such as "; charset=UTF-8" still
// counts as a form post.
bool isFormPost(const HttpRequest& request)
{
    return request.header("content-type").rfind("application/x-www-form-urlencoded", 0) == 0;
}
} // namespace

PortalHandler::PortalHandler(KeyStore& s, AccountService& a)
    : store(s)
    , accounts(a)
{
}

// Gives every error an HTML page, for browsers; refusal() decides when a JSON caller gets a JSON
// error instead.
HttpResponse PortalHandler::failure(int status, const std::string& text) const
{
    return HttpResponse::html(status, messagePage("Error", "error", text));
}

// Returns the lower-cased address whose password a request carries. It returns nullopt for
// requests that carry no password, and an empty string when the address cannot be found: an
// unknown or oversized token, or unparsable JSON.
std::optional<std::string> PortalHandler::passwordAccount(const HttpRequest& request) const
{
    const std::string& path = request.path;
    const bool signUp = path == "/client/signup" || path == "/client/signup/";
    // The verification page checks the password of the sign-up its link belongs to.
    if (request.method == "POST" && path == "/client/verify") {
        const std::string token = FormData::parse(request.body).value("token");
        // Tokens longer than 128 characters, or empty, are never looked up; the same bound is used
        // by verificationForm and verify.
        const auto user = token.empty() || token.size() > 128
            ? std::nullopt
            : store.userByVerificationToken(ServerCrypto::sha256(token));
        return user ? HttpRequest::lowerCase(user->email) : std::string();
    }
    // Only POSTs to sign-up and permissions carry a password besides verification; every GET and
    // every other path yields nullopt.
    if (request.method != "POST" || !(signUp || path == "/client/permissions"))
        return std::nullopt;
    if (isFormPost(request))
        return HttpRequest::lowerCase(FormData::parse(request.body).value("email"));
    try {
        // An absent "email" member gives an empty string. A member longer than 254 characters or a
        // malformed body throws Invalid and also ends as an empty string.
        return HttpRequest::lowerCase(JsonRequest::parse(request.body).optionalString("email", 254).value_or(""));
    } catch (const JsonRequest::Invalid&) {
        return std::string();
    }
}

// POSTs without a form content type are taken as API calls and get HttpResponse::error. Anything
// else, including GETs, gets the HTML page from failure().
HttpResponse PortalHandler::refusal(const HttpRequest& request, int status, const std::string& text) const
{
    if (request.method == "POST" && !isFormPost(request))
        return HttpResponse::error(status, text);
    return failure(status, text);
}

// HEAD is served like GET. Sign-up and verification answer 405 for other methods, but a GET of
// /client/permissions falls through to the 404 page.
HttpResponse PortalHandler::route(const HttpRequest& request)
{
    const std::string& path = request.path;
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (path == "/client/signup" || path == "/client/signup/") {
        if (get)
            return HttpResponse::html(200, HtmlPage::render("Sign up", signUpFormHtml));
        if (request.method == "POST")
            return isFormPost(request) ? signUpForm(request) : signUpJson(request);
        return failure(405, "Method not allowed");
    }
    if (path == "/client/verify") {
        if (get)
            return verificationForm(request);
        if (request.method == "POST")
            return verify(request);
        return failure(405, "Method not allowed");
    }
    if (path == "/client/permissions" && request.method == "POST")
        return permissionsForm(request);
    if ((path == "/" || path == "/index.html") && get)
        return HttpResponse::html(200, HtmlPage::render("Portal", portalHtml));
    if ((path == "/product/" || path == "/product") && get)
        return HttpResponse::html(200, HtmlPage::render("Product", productHtml));
    return failure(404, "This page does not exist");
}

// Length limits are in characters of the JSON strings: 200 for each name, 254 for the address,
// 1024 for the password value, 8192 for each key member.
HttpResponse PortalHandler::signUpJson(const HttpRequest& request)
{
    AccountService::SignUp s;
    try {
        const auto body = JsonRequest::parse(request.body);
        s.firstName = body.requiredString("first_name", 200);
        s.lastName = body.requiredString("last_name", 200);
        s.email = body.requiredString("email", 254);
        s.password = body.requiredString("password", 1024);
        // An absent member stays absent. A present one must be valid Base64 and, when `exact` is
        // nonzero, decode to exactly that many bytes. The Base64 text itself is returned, since
        // the store keeps key material as the client sent it.
        const auto keyMember = [&](const char* name, std::size_t exact) -> std::optional<std::string> {
            auto text = body.optionalString(name, 8192);
            if (!text)
                return std::nullopt;
            const auto bytes = ServerCrypto::base64Decode(*text);
            if (!bytes || (exact && bytes->size() != exact))
                throw JsonRequest::Invalid(std::string("\"") + name + "\" is not valid key material");
            return text;
        };
        s.keys.salt = keyMember("salt", 0);
        s.keys.seed = keyMember("seed", 0);
        s.keys.masterKey = keyMember("master_key", 0);
        s.keys.mainPublicKey = keyMember("main_public_key", ProxyReEncryptor::publicKeySize);
        // The dereference cannot fail, because keyMember has already decoded this text. The size
        // check comes first, so isValidPublicKey only ever sees publicKeySize bytes.
        if (s.keys.mainPublicKey &&
            !ProxyReEncryptor::isValidPublicKey(*ServerCrypto::base64Decode(*s.keys.mainPublicKey)))
            throw JsonRequest::Invalid("\"main_public_key\" is not a valid key");
    } catch (const JsonRequest::Invalid& e) {
        return HttpResponse::error(400, e.what());
    }
    const auto outcome = accounts.signUp(s);
    if (!outcome.error.empty())
        return HttpResponse::error(outcome.status, outcome.error);
    // The body is empty and the status is 201. Failures carry AccountService's own status and
    // message.
    return HttpResponse::ok(201);
}

// The form path takes the password itself and derives the password value here, so a browser
// sign-up stores the same verifier the program would produce for that login.
HttpResponse PortalHandler::signUpForm(const HttpRequest& request)
{
    const FormData form = FormData::parse(request.body);
    AccountService::SignUp s;
    s.firstName = form.value("first_name");
    s.lastName = form.value("last_name");
    s.email = form.value("email");
    const std::string password = form.value("password");
    // The UTF-8 check runs on the four fields joined, so one invalid byte anywhere refuses the
    // form. Only the names get a length limit here.
    if (!JsonRequest::isValidUtf8(s.firstName + s.lastName + s.email + password) || s.firstName.size() > 200 ||
        s.lastName.size() > 200)
        return failure(400, "The form holds invalid text");
    if (password.empty())
        return failure(400, "Please enter a password");
    // The address as typed, not lower-cased, is the salt. A login differing only in case would
    // therefore derive a different value.
    s.password = deriveKeyText(password, s.email, clientDigestIterations);
    const auto outcome = accounts.signUp(s);
    if (!outcome.error.empty())
        return failure(outcome.status, outcome.error);
    return HttpResponse::html(201,
                              messagePage("Account created", "ok",
                                          "Your account was created. Sign in with the Velmora program once it "
                                          "has been verified."));
}

// Serves the page that turns a verification link into a password check. The token travels in the
// query string and is looked up by its hash, without being used up.
HttpResponse PortalHandler::verificationForm(const HttpRequest& request)
{
    const std::string token = FormData::parse(request.query).value("token");
    const auto user =
        token.empty() || token.size() > 128 ? std::nullopt : store.userByVerificationToken(ServerCrypto::sha256(token));
    if (!user)
        return failure(404, "This verification link is not valid (it may have been used already)");
    // The login is the salt of the password value; it reaches the script as a data attribute.
    const std::string body = "<h1>Verify your account</h1>"
                             "<p>Enter the password you chose when you signed up as <strong>" +
        HtmlPage::escape(user->email) +
        "</strong>.</p>"
        "<form id=\"verify\" method=\"post\" action=\"/client/verify\" data-login=\"" +
        HtmlPage::escape(user->email) + "\"><input type=\"hidden\" name=\"token\" value=\"" + HtmlPage::escape(token) +
        "\">"
        "<input type=\"hidden\" name=\"password_value\" id=\"password_value\">"
        "<label for=\"password\">Password</label>"
        "<input id=\"password\" type=\"password\" autocomplete=\"current-password\" required>"
        "<button type=\"submit\">Verify</button></form>"
        "<p id=\"status\"></p>"
        "<script>(function(){var f=document.getElementById('verify');"
        "f.addEventListener('submit',function(e){e.preventDefault();"
        "var p=document.getElementById('password'),t=new TextEncoder();"
        "if(!window.crypto||!crypto.subtle){document.getElementById('status').textContent="
        "'This browser cannot derive the password value here.';return;}"
        "crypto.subtle.importKey('raw',t.encode(p.value),'PBKDF2',false,['deriveBits'])"
        ".then(function(k){return crypto.subtle.deriveBits({name:'PBKDF2',hash:'SHA-256',"
        "salt:t.encode(f.dataset.login),iterations:" +
        std::to_string(clientDigestIterations) +
        "},k,256);})"
        ".then(function(b){var a=new Uint8Array(b),s='';for(var i=0;i<a.length;i++)s+=String.fromCharCode(a[i]);"
        "document.getElementById('password_value').value=btoa(s);p.value='';f.submit();})"
        ".catch(function(x){document.getElementById('status').textContent='The password could not be processed: '+x;});"
        "});})();</script>";
    return HttpResponse::html(200, HtmlPage::render("Verify your account", body));
}

// The token is looked up again, because the form may arrive long after the page was served or
// after another sign-up has been verified.
HttpResponse PortalHandler::verify(const HttpRequest& request)
{
    if (!isFormPost(request))
        return failure(415, "Please use the verification page");
    const FormData form = FormData::parse(request.body);
    const std::string token = form.value("token");
    const std::string value = form.value("password_value");
    const auto user =
        token.empty() || token.size() > 128 ? std::nullopt : store.userByVerificationToken(ServerCrypto::sha256(token));
    if (!user)
        return failure(404, "This verification link is not valid (it may have been used already)");
    // The password is checked before the token is used. A wrong password leaves the token in
    // place, so the rightful person can still verify.
    if (value.empty() || value.size() > 1024 || !accounts.passwordMatches(*user, value))
        return failure(403,
                       "This is not the password of the sign-up for " + user->email +
                           ". Only the person who signed up can verify the account.");
    // useVerificationToken fails when the address has meanwhile been verified by another sign-up.
    // KeyStore then removes the losing sign-ups, hence 409 rather than 404.
    if (!store.useVerificationToken(ServerCrypto::sha256(token), user->id))
        return failure(409, "This address already belongs to a verified account");
    return HttpResponse::html(200,
                              messagePage("Account verified", "ok", "Your account is verified. You can sign in now."));
}

// Signs the owner in with the typed password, derived as in signUpForm, and lists the file's
// grants that are not revoked, expired ones included.
HttpResponse PortalHandler::permissionsForm(const HttpRequest& request)
{
    const FormData form = FormData::parse(request.body);
    const std::string email = form.value("email");
    const std::string password = form.value("password");
    const std::string guid = form.value("guid");
    // An empty guid passes this check and is left to fileByGuid.
    if (email.empty() || password.empty() || email.size() > 254 || guid.size() > 64)
        return failure(400, "Please enter your e-mail address and password");
    const auto user = accounts.checkPassword(email, deriveKeyText(password, email, clientDigestIterations));
    // An unverified account gets the same 401 and message as a wrong password.
    if (!user || !user->verified)
        return failure(401, "Invalid e-mail address or password");
    const auto file = store.fileByGuid(guid);
    // A file owned by someone else gets the same 404 as a missing one.
    if (!file || file->ownerId != user->id)
        return failure(404, "You have no file with this identifier");
    std::string rows;
    // Every value goes through HtmlPage::escape, since addresses and notes come from other
    // requests.
    for (const auto& p : store.permissions(file->id))
        rows += "<tr><td>" + HtmlPage::escape(p.email) + "</td><td>" + HtmlPage::escape(p.notes) + "</td><td>" +
            HtmlPage::escape(p.created) + "</td></tr>";
    // With no grants, the table shows one row spanning all three columns instead of staying empty.
    if (rows.empty())
        rows = "<tr><td colspan=\"3\">Nobody else may decrypt this file yet.</td></tr>";
    const std::string body = "<h1>Permissions of " + HtmlPage::escape(file->name) + "</h1><p>File <code>" +
        HtmlPage::escape(file->guid) +
        "</code></p><table><tr><th>Recipient</th><th>Message</th>"
        "<th>Granted</th></tr>" +
        rows + "</table>";
    return HttpResponse::html(200, HtmlPage::render("Permissions", body));
}
