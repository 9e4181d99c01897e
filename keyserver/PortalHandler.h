#pragma once

#include "keyserver/AccountService.h"
#include "keyserver/KeyStore.h"
#include "keyserver/RequestHandler.h"

// The web portal: sign-up (JSON from the program, or the HTML form), the verification
// page (the link mailed to a new address; it asks for the sign-up's password and derives the
// password value in the browser, so the server never sees the password), a file's
// permissions page ("/#file|GUID|permissions") and the product page.
class PortalHandler : public RequestHandler {
public:
    PortalHandler(KeyStore& store, AccountService& accounts);

    // Sign-up (JSON or form) and the permissions form check or derive a password.
    std::optional<std::string> passwordAccount(const HttpRequest& request) const override;
    // HTML for the browser's forms, JSON for the program's sign-up.
    HttpResponse refusal(const HttpRequest& request, int status, const std::string& text) const override;

protected:
    HttpResponse route(const HttpRequest& request) override;
    HttpResponse failure(int status, const std::string& text) const override;

private:
    HttpResponse signUpJson(const HttpRequest& request);
    HttpResponse signUpForm(const HttpRequest& request);
    HttpResponse verificationForm(const HttpRequest& request);
    HttpResponse verify(const HttpRequest& request);
    HttpResponse permissionsForm(const HttpRequest& request);

    KeyStore& store;
    AccountService& accounts;
};
