#pragma once

#include <string>

// The portal's forms never send a password: a password field has no name, and this script
// puts the password value the program would send (PBKDF2-HMAC-SHA256 of the password, the
// login as salt, 50000 rounds, Base64) into the form's hidden "password_value" field before
// the form goes out. It acts on every form marked data-derive; the login is the form's
// data-login attribute or else its "email" field. Without Web Crypto the form is not sent.
class PasswordScript {
public:
    static constexpr int iterations = 50000;
    static constexpr const char* path = "/static/password.js";
    // A <script> element for the end of a page, loading the script from `path`.
    static std::string element();
    // The script served at `path`.
    static std::string source();
};
