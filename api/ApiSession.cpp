/*
 * Drives the account's exchanges with the key server through the shared ServerLink. Sign-in,
 * reconnect and sign-up post their bodies and return at once; their continuations read the reply,
 * open or check keys through the link's account and end in exactly one report through the link.
 * Password checks and changes, the session probe, key uploads and sign-out block on sendAndWait or
 * poll a task instead. An online sign-in opens the keys, sets the API key, uploads any key
 * material the server lacks, keeps the material on this computer and only then leaves offline
 * mode. When the server cannot be reached, sign-in may fall back to the kept material instead.
 */
#include "api/ApiSession.h"

#include "api/AccountKeys.h"
#include "api/ReplyJson.h"
#include "api/RequestBodies.h"
#include "api/ServerLink.h"

#include <cpprest/asyncrt_utils.h>

#include <thread>
#include <utility>

using utility::conversions::to_string_t;
using utility::conversions::to_utf8string;
using web::http::http_response;
using web::http::methods;
using web::http::status_codes;

namespace {

// Reported for every password change that does not end in a sign-in with the new password, whether
// the server refused, no reply came or something threw.
const char* const passwordChangeFailed = "Something went wrong while changing password. Please try again later";

// Retry-After in its delta-seconds form (what the key server sends); -1 when it is absent
// or in another form, so that nothing waits on a value it cannot read.
long long retryAfterSeconds(const web::http::http_headers& headers)
{
    const auto found = headers.find(U("Retry-After"));
    if (found == headers.end())
        return -1;
    const std::string text = to_utf8string(found->second);
    // At most nine digits keeps stoll far from overflow, and any sign, letter or date form is
    // rejected: "120" gives 120, while "-5", "1e3" or an HTTP date gives -1.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(text);
}

// Absent, null and empty-string values all count as lacking; any other value, even a number,
// counts as present.
bool lacksMasterKey(const web::json::value& reply)
{
    if (!reply.has_field(U("master_key")))
        return true;
    const web::json::value& masterKey = reply.at(U("master_key"));
    return masterKey.is_null() || (masterKey.is_string() && masterKey.as_string().empty());
}

} // namespace

// Only a reference to the link is held, so the ServerLink must outlive this session and every task
// it tracks.
ApiSession::ApiSession(ServerLink& serverLink, const std::string& keptAccountsPath, std::function<void()> signedIn)
    : link(serverLink)
    , keptAccounts(keptAccountsPath)
    , onSignedIn(std::move(signedIn))
{
}

// The last sign-in's value of -1 gives nothing; 30 gives 30 seconds.
std::optional<std::chrono::seconds> ApiSession::signInRetryAfter() const
{
    const long long seconds = retryAfter.load();
    if (seconds < 0)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

void ApiSession::authenticate(const std::string& login, const std::string& password, bool allowOffline)
{
    // Every sign-in starts without a wait on record, whichever way it ends.
    retryAfter = -1;
    try {
        const std::string apiBase = link.urls().apiBase();
        // The body carries the device token kept for this login on this API base, looked up before
        // any request goes out.
        const web::json::value body = loginBody(login, password, keptAccounts.deviceToken(login, apiBase));
        // The continuation captures login and password by value because it runs after authenticate
        // has returned; it also captures this.
        pplx::task<void> handler = link.send(link.urls().authenticateUrl(), methods::POST, nullptr, &body)
                                       .then([this, login, password, allowOffline](pplx::task<http_response> reply) {
                                           handleLoginReply(std::move(reply), login, password, allowOffline);
                                       });
        link.track(std::move(handler));
    } catch (const std::exception& e) {
        link.reportAuthentication(false, e.what());
    }
}

void ApiSession::handleLoginReply(pplx::task<http_response> replyTask, const std::string& login,
                                  const std::string& password, bool allowOffline)
{
    http_response response;
    try {
        // get rethrows a transport failure as http_exception, which the handlers below tell apart
        // from every other error.
        response = replyTask.get();
        link.noteReply();
        // A 429 stores the server's Retry-After; the body is still read below and its refusal
        // reported as for any other status.
        if (response.status_code() == status_codes::TooManyRequests)
            retryAfter = retryAfterSeconds(response.headers());
    } catch (const web::http::http_exception& unreachable) {
        // No answer at all (connection, name, TLS, time-out): the server's word is missing,
        // not against us.
        if (allowOffline && !link.cancelled())
            signInOffline(login, password, unreachable.what());
        else
            link.reportAuthentication(false, std::string("The key server cannot be reached: ") + unreachable.what());
        return;
    } catch (const std::exception& e) {
        // Any other failure while waiting is a plain refusal and never falls back to the kept
        // material.
        link.reportAuthentication(false, e.what());
        return;
    }
    try {
        web::json::value reply = response.extract_json().get();
        // A reply whose status is not ok is refused with the server's own text before any key is
        // touched.
        if (!replyStatusIsOk(reply)) {
            link.reportAuthentication(false, replyErrorText(reply));
            return;
        }
        // Opening the keys, a missing field or a failed upload all throw here and end as a failed
        // sign-in, so the kept copy is not updated.
        acceptLogin(reply, login, password);
    } catch (const std::exception& e) {
        link.reportAuthentication(false, e.what());
        return;
    } catch (...) {
        link.reportAuthentication(false, "Unexpected error while signing in");
        return;
    }
    // Success is reported before onSignedIn runs; the offline path returns earlier and never
    // reaches onSignedIn.
    link.reportAuthentication(true, "");
    onSignedIn();
}

void ApiSession::acceptLogin(web::json::value& reply, const std::string& login, const std::string& password)
{
    // Decided on the reply as the server sent it: opening the keys may add a master key.
    const bool uploadMaster = lacksMasterKey(reply);
    // openKeys may add key fields to the reply in place, which is why the uploads and the kept
    // copy below read this same object.
    link.account().openKeys(reply, login, password);
    // at and as_string throw on a missing or non-string field, turning a malformed reply into a
    // failed sign-in.
    const std::string apiKey = to_utf8string(reply.at(U("api_key")).as_string());
    const bool uploadPublic = reply.at(U("public_key_required")).as_bool();
    link.setApiKey(login, apiKey);
    if (uploadPublic)
        uploadPublicKeys(reply, password);
    // When both are needed, the public keys go up before the master key; a throw from either skips
    // everything after it.
    if (uploadMaster)
        uploadMasterKey(reply, password);
    // Kept only once the server holds the same material: a later offline sign-in must give
    // the key pair the server knows.
    keptAccounts.keepKeyMaterial(login, link.urls().apiBase(), reply);
    // Offline mode ends only after every step above succeeded.
    link.setOffline(false);
}

void ApiSession::signInOffline(const std::string& login, const std::string& password, const std::string& why)
{
    // Records are looked up by login and current API base, so material kept for another server is
    // never used.
    const auto record = keptAccounts.find(login, link.urls().apiBase());
    if (!record) {
        link.reportAuthentication(false,
                                  "The key server cannot be reached (" + why + "), and " + login +
                                      " has not signed in on this computer before: sign in once while online.");
        return;
    }
    try {
        link.account().openKeptKeys(*record, login, password);
    } catch (const std::exception& e) {
        // The account's own message is kept and marked as checked locally, so a wrong password is
        // not mistaken for a server refusal.
        link.reportAuthentication(
            false, std::string(e.what()) + " (checked on this computer: the key server cannot be reached)");
        return;
    }
    // The offline state is set before success is reported, so it is in place when the user is
    // told.
    workOffline();
    link.reportAuthentication(true, "");
}

void ApiSession::reconnect(const std::string& login, const std::string& password)
{
    try {
        // Sends the same log-in body as authenticate but captures only the login: the keys are
        // already open, so the reply serves only to check the account and to supply a new API key.
        const web::json::value body =
            loginBody(login, password, keptAccounts.deviceToken(login, link.urls().apiBase()));
        link.track(link.send(link.urls().authenticateUrl(), methods::POST, nullptr, &body)
                       .then([this, login](pplx::task<http_response> reply) {
                           handleReconnectReply(std::move(reply), login);
                       }));
    } catch (const std::exception& e) {
        link.reportReconnect(false, std::string(e.what()));
    }
}

void ApiSession::handleReconnectReply(pplx::task<http_response> replyTask, const std::string& login)
{
    http_response response;
    try {
        // Any failure to get a response means the server is still out of reach and is reported
        // with an empty reason.
        response = replyTask.get();
        link.noteReply();
    } catch (const std::exception&) {
        link.reportReconnect(false, std::string());
        return;
    }
    try {
        const web::json::value reply = response.extract_json().get();
        if (!replyStatusIsOk(reply)) {
            link.reportReconnect(false, replyErrorText(reply));
            return;
        }
        // A reply naming a different user id than the one whose keys are open is refused instead
        // of resumed; a non-numeric id throws and is refused too.
        if (reply.at(U("user_id")).as_number().to_int64() != link.account().userId())
            throw std::runtime_error("The key server named another account for " + login);
        resumeSession(login, to_utf8string(reply.at(U("api_key")).as_string()));
    } catch (const std::exception& e) {
        link.reportReconnect(false, std::string(e.what()));
        return;
    }
    link.reportReconnect(true, std::string());
    onSignedIn();
}

void ApiSession::resumeSession(const std::string& login, const std::string& apiKey)
{
    link.startSession(login, apiKey);
}

void ApiSession::workOffline()
{
    link.workOffline();
}

ApiSession::Status ApiSession::checkSession()
{
    // Without a session there is nothing to ask, so no request is made.
    if (!link.isLoggedIn())
        return Status::Refused;
    try {
        // The list of open notifications serves only as an authenticated probe; its body is read
        // out and dropped.
        http_response response =
            link.sendAndWait(link.userUrl() + "/notifications?is_done=False", methods::GET, true, nullptr);
        const auto status = response.status_code();
        // The true argument ignores the content type, so any body, even a non-text error page, is
        // read out.
        response.extract_utf8string(true).get();
        if (status == status_codes::OK)
            return Status::Valid;
        // Only 401 and 403 mean refusal; any other status, such as 500 or 429, counts as
        // unreachable.
        return status == status_codes::Unauthorized || status == status_codes::Forbidden ? Status::Refused
                                                                                         : Status::Unreachable;
    } catch (const std::exception&) {
        return Status::Unreachable;
    }
}

void ApiSession::signUp(const std::string& firstName, const std::string& lastName, const std::string& email,
                        const std::string& password)
{
    try {
        web::json::value body = signUpBody(firstName, lastName, email, password);
        // The keys are created and added to the body before sending, so the server receives the
        // new key hierarchy with the sign-up itself.
        link.account().createKeys(body, email, password);
        link.track(link.send(link.urls().signUpUrl(), methods::POST, nullptr, &body)
                       .then([this](pplx::task<http_response> reply) { handleSignUpReply(std::move(reply)); }));
    } catch (const std::exception& e) {
        link.reportSignUp(false, e.what());
    }
}

void ApiSession::handleSignUpReply(pplx::task<http_response> replyTask)
{
    try {
        const web::json::value reply = replyTask.get().extract_json().get();
        if (replyStatusIsOk(reply)) {
            // A server that does not say is one that mails a verification link.
            const bool mailed = !reply.has_field(U("verification_sent")) ||
                !reply.at(U("verification_sent")).is_boolean() || reply.at(U("verification_sent")).as_bool();
            // For example {"verification_sent": false} gives SignUpAccountReady, while a missing
            // field or the string "no" gives SignUpVerificationSent.
            link.reportSignUp(true, mailed ? SignUpVerificationSent : SignUpAccountReady);
        } else {
            link.reportSignUp(false, replyErrorText(reply));
        }
    } catch (const std::exception& e) {
        link.reportSignUp(false, e.what());
    } catch (...) {
        link.reportSignUp(false, "Unexpected error while signing up");
    }
}

bool ApiSession::checkPassword(const std::string& password)
{
    // Blocks on a full sign-in request; a refusal and an unreachable server both read as a wrong
    // password.
    return signInReply(password).has_value();
}

std::optional<web::json::value> ApiSession::signInReply(const std::string& password)
{
    try {
        // The login comes from the account already open, so only the current user's password can
        // be checked.
        const std::string login = link.account().login();
        const web::json::value body =
            loginBody(login, password, keptAccounts.deviceToken(login, link.urls().apiBase()));
        web::json::value reply =
            link.sendAndWait(link.urls().authenticateUrl(), methods::POST, false, &body).extract_json().get();
        if (replyStatusIsOk(reply))
            return reply;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

void ApiSession::changePassword(const std::string& newPassword, const std::string& currentPassword)
{
    AccountKeys& account = link.account();
    bool refused = false;
    try {
        web::json::value body = web::json::value::object();
        // Fills salt, master key and password and saves the previous values, which the failure
        // paths below restore.
        account.rewrapForPassword(body, newPassword);
        body[U("current_password")] = currentPasswordValue(account.login(), currentPassword);
        try {
            const web::json::value reply =
                link.sendAndWait(link.userUrl(), methods::PATCH, true, &body).extract_json().get();
            // Only a reply that arrives and is not ok counts as refused; a transport error leaves
            // refused false so the sign-in below decides.
            refused = !replyStatusIsOk(reply);
        } catch (const std::exception&) {
            // No usable reply: the server may or may not have applied the change. The log-in
            // below decides which key material is the valid one.
        }
        if (!refused) {
            // A sign-in with the new password succeeding shows the server holds the new material,
            // so the local re-wrap stands.
            if (auto reply = signInReply(newPassword)) {
                // The kept copy follows at once: an offline sign-in takes the new password, and
                // the old one opens nothing any more.
                keptAccounts.keepKeyMaterial(account.login(), link.urls().apiBase(), *reply);
                link.reportMessage("Password was changed successfully");
                return;
            }
        }
        // Reached on a refusal or when the new password does not sign in; the account goes back to
        // the saved key material.
        account.restorePasswordBackup();
    } catch (const std::exception&) {
    }
    link.reportMessage(passwordChangeFailed);
}

bool ApiSession::signOut(bool everywhere)
{
    if (!link.isLoggedIn())
        return false;
    try {
        // A program that is quitting waits a few seconds at most; the destructor cancels a
        // request still under way.
        const web::http::http_headers headers = link.authorizationHeaders();
        pplx::task<bool> request =
            link.send(link.urls().authenticateUrl() + (everywhere ? "?all=true" : ""), methods::DEL, &headers, nullptr)
                .then([](http_response response) {
                    const auto status = response.status_code();
                    response.extract_utf8string(true).get();
                    return status == status_codes::OK;
                });
        // Polls every 20 ms for up to five seconds instead of blocking on get, so a hung server
        // delays the caller by about five seconds at most.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!request.is_done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!request.is_done()) {
            // The unfinished task is tracked with a continuation that swallows its result or
            // exception, so a late failure is not left unobserved.
            link.track(request.then([](pplx::task<bool> t) {
                try {
                    t.get();
                } catch (...) {
                }
            }));
            return false;
        }
        // Any status but 200 keeps the API key and reports failure.
        if (!request.get())
            return false;
        link.clearApiKey();
        return true;
    } catch (const std::exception&) {
        // A throw from building the headers, sending or reading the response all read as a failed
        // sign-out.
        return false;
    }
}

void ApiSession::uploadKeyMaterial(web::json::value& reply, const std::vector<const char*>& members,
                                   const std::string& password)
{
    const long long userId = reply.at(U("user_id")).as_number().to_int64();
    web::json::value body = web::json::value::object();
    for (const char* member : members) {
        const utility::string_t name = to_string_t(member);
        // A member the reply lacks is sent as JSON null, so the body always names every listed
        // member.
        body[name] = reply.has_field(name) ? reply.at(name) : web::json::value::null();
    }
    body[U("current_password")] = currentPasswordValue(link.account().login(), password);
    const web::json::value answer =
        link.sendAndWait(link.urls().usersUrl() + std::to_string(userId), methods::PATCH, true, &body)
            .extract_json()
            .get();
    // A key that the server did not store would be replaced by a new one at the next log-in,
    // leaving every file sealed under the old one unreadable: only "ok" counts as stored.
    if (!replyStatusIsOk(answer))
        throw std::runtime_error(replyErrorTextOr(answer, "The server did not store the keys"));
}

void ApiSession::uploadPublicKeys(web::json::value& reply, const std::string& password)
{
    uploadKeyMaterial(reply, {"main_public_key", "seed", "salt"}, password);
}

void ApiSession::uploadMasterKey(web::json::value& reply, const std::string& password)
{
    uploadKeyMaterial(reply, {"master_key", "seed"}, password);
}
