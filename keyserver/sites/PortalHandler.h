#pragma once

#include "keyserver/sites/AccountService.h"
#include "keyserver/sites/FormData.h"
#include "keyserver/storage/KeyStore.h"
#include "keyserver/http/RequestHandler.h"

#include <functional>
#include <string>
#include <vector>

// The web portal: sign-up (JSON from the program, or the HTML form), the verification
// page (the link mailed to a new address), sign-in, a file's permissions page
// ("/#file|GUID|permissions" leads to /client/files/GUID/permissions: grantees, revocation,
// access log) and the product page. No form sends a password: the pages derive the password
// value in the browser (PasswordScript), so the server never sees the password. A signed-in
// browser holds a session cookie (an API key of the account); forms that change something
// also carry a token derived from it.
class PortalHandler : public RequestHandler {
public:
    PortalHandler(KeyStore& store, AccountService& accounts);

    // Sign-up (JSON or form), sign-in and verification check a password value.
    std::optional<std::string> passwordAccount(const HttpRequest& request) const override;
    // HTML for the browser's forms, JSON for the program's sign-up.
    HttpResponse refusal(const HttpRequest& request, int status, const std::string& text) const override;

protected:
    HttpResponse route(const HttpRequest& request) override;
    HttpResponse failure(int status, const std::string& text) const override;

private:
    // Whose password a route checks: none; the sign-up or sign-in's "email" (form or JSON);
    // the sign-up a verification form's "token" belongs to.
    enum class PasswordCheck { None, Email, VerificationToken };
    // One row of the portal: method ("GET" answers HEAD too, "*" any method), the paths it
    // serves ("{guid}": a file's GUID, handed to the handler), whose password it checks, and
    // the handler. The first row that fits a request answers it; none: 404.
    struct Route {
        const char* method;
        std::vector<const char*> paths;
        PasswordCheck password;
        HttpResponse (*handle)(PortalHandler& portal, const HttpRequest& request, const std::string& guid);
    };
    static const std::vector<Route>& routes();
    // The row answering `request`, with the GUID of its path; null when there is none.
    static const Route* lookup(const HttpRequest& request, std::string& guid);

    HttpResponse signUp(const HttpRequest& request);
    HttpResponse signUpJson(const HttpRequest& request);
    HttpResponse signUpForm(const HttpRequest& request);
    HttpResponse verificationForm(const HttpRequest& request);
    HttpResponse verify(const HttpRequest& request);
    HttpResponse signIn(const HttpRequest& request);
    HttpResponse signOut(const HttpRequest& request);
    HttpResponse permissionsPage(const HttpRequest& request, const std::string& guid,
                                 const std::string& notice = std::string());
    HttpResponse revoke(const HttpRequest& request, const std::string& guid);
    // The account of the request's session cookie; `key` receives the cookie's key.
    std::optional<UserRecord> sessionUser(const HttpRequest& request, std::string& key);
    // The token a session's forms carry.
    static std::string formToken(const std::string& sessionKey);
    // The answer `render` makes with the pre-session token of the browser, whose pre-session
    // cookie is set with it when the request has none: every answer with a sign-in or sign-up
    // form.
    static HttpResponse withPreSession(const HttpRequest& request,
                                       const std::function<HttpResponse(const std::string& token)>& render);
    static std::string preSessionToken(const std::string& preSessionKey);
    // Whether a posted sign-in or sign-up form carries the token of the request's pre-session
    // and, where the browser tells (Sec-Fetch-Site, Origin), came from this very origin.
    static bool preSessionTokenMatches(const HttpRequest& request, const FormData& form);

    KeyStore& store;
    AccountService& accounts;
};
