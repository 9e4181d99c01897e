/*
 * Builds the key server's API and portal handlers in process, with their store, mailer and account
 * service, and lets tests drive them with synthetic requests through respond instead of sockets.
 * Accounts are made in two steps: signUp posts to the portal, login authenticates through the API
 * and turns the returned key into a Session, and account chains the two. Every password is derived
 * from the email as "digest-of-" plus the address, so login and patchOwnRecord can prove it again
 * without keeping it. The JSON helpers parse response bodies and pull out the error text that
 * failing calls return.
 */
#pragma once

#include "KeyServerTestSupport.h"

#include "keyserver/sites/AccountService.h"
#include "keyserver/sites/ApiHandler.h"
#include "keyserver/KeyServerConfig.h"
#include "keyserver/storage/KeyStore.h"
#include "keyserver/sites/PortalHandler.h"
#include "keyserver/http/RequestLog.h"
#include "keyserver/common/ServerCrypto.h"
#include "tests/support/TestStorage.h"

#include <gtest/gtest.h>

#include <sstream>

// The API and portal handlers over an in-memory database (or a fresh PostgreSQL schema),
// driven without sockets.
class HandlerFixture : public ::testing::Test {
protected:
    // Filled by login: userId stays 0 until then, and authorization holds the header value that
    // later calls send.
    struct Session {
        long long userId = 0;
        std::string authorization;
        std::string email;
    };

    // Set on the struct directly rather than through KeyServerConfig::load, so the loader's
    // checks, such as its floor of 200000 iterations, do not apply here.
    static KeyServerConfig makeConfig(bool autoVerify)
    {
        KeyServerConfig c;
        c.databaseFile = ":memory:";
        c.autoVerify = autoVerify;
        // Fewer rounds than the product's minimum keep these tests quick; the verifier code
        // path is the same.
        c.passwordIterations = 1000;
        c.windowsVersion = "1.2.0.5";
        c.windowsLink = "VelmoraInstaller.exe";
        return c;
    }

    explicit HandlerFixture(bool autoVerify = true)
        : config(makeConfig(autoVerify))
        , log(logText)
        , store(TestStorage::freshUrl(":memory:"))
        , mailer(store, config.mail, log)
        , accounts(store, config, mailer, "https://127.0.0.1:1/")
        , api(store, accounts, mailer, config)
        , portal(store, accounts)
    {
    }

    // Sends only to the API handler; portal routes go through portal.respond instead.
    HttpResponse call(const std::string& method, const std::string& path, const std::string& body = std::string(),
                      const std::string& authorization = std::string())
    {
        return api.respond(KeyServerTest::request(method, path, body, authorization));
    }

    // A PATCH of the caller's own record that proves the password (as the client does).
    HttpResponse patchOwnRecord(const Session& s, web::json::value body)
    {
        // Overwrites any current_password already present in body with the password signUp used
        // for this email.
        body["current_password"] = web::json::value::string("digest-of-" + s.email);
        return call("PATCH", "/users/" + std::to_string(s.userId), body.serialize(), s.authorization);
    }

    static web::json::value parse(const HttpResponse& r) { return web::json::value::parse(r.body); }
    // Expects a body shaped {"error":{"text":...}}; at throws if either key is absent, so use it
    // only on error responses.
    static std::string errorText(const HttpResponse& r) { return parse(r).at("error").at("text").as_string(); }

    HttpResponse signUp(const std::string& email, bool withPublicKey, const std::string& publicKey = std::string())
    {
        web::json::value body = web::json::value::object();
        body["first_name"] = web::json::value::string("First " + email);
        body["last_name"] = web::json::value::string("Last");
        body["email"] = web::json::value::string(email);
        body["password"] = web::json::value::string("digest-of-" + email);
        // Salt, seed and master key are fixed runs of 32, 64 and 32 bytes, base64-encoded as the
        // portal receives them.
        body["salt"] = web::json::value::string(ServerCrypto::base64Encode(std::string(32, 's')));
        body["seed"] = web::json::value::string(ServerCrypto::base64Encode(std::string(64, 'e')));
        body["master_key"] = web::json::value::string(ServerCrypto::base64Encode(std::string(32, 'm')));
        // With withPublicKey and an empty publicKey the shared test vectors' recipient key is
        // sent; without withPublicKey the field is left out entirely.
        if (withPublicKey)
            body["main_public_key"] = web::json::value::string(ServerCrypto::base64Encode(
                publicKey.empty() ? KeyServerTest::vectors().recipientPublicKey : publicKey));
        return portal.respond(KeyServerTest::request("POST", "/client/signup", body.serialize()));
    }

    Session login(const std::string& email)
    {
        web::json::value body = web::json::value::object();
        body["username"] = web::json::value::string(email);
        body["password"] = web::json::value::string("digest-of-" + email);
        body["device"] = web::json::value::string("unknown device");
        const auto r = call("POST", "/users/authenticate", body.serialize());
        EXPECT_EQ(r.status, 200) << r.body;
        const auto j = parse(r);
        Session s;
        s.userId = j.at("user_id").as_number().to_int64();
        s.email = email;
        // The header pairs the email with the issued key, e.g. "ApiKey a@b:K" for email a@b and
        // api_key K.
        s.authorization = "ApiKey " + email + ":" + j.at("api_key").as_string();
        return s;
    }

    Session account(const std::string& email, bool withPublicKey = true, const std::string& publicKey = std::string())
    {
        // Sign-up must answer 201 before the log-in is attempted.
        EXPECT_EQ(signUp(email, withPublicKey, publicKey).status, 201);
        return login(email);
    }

    // Members are built in this declaration order, and each is handed references to those above it
    // (log writes into logText, accounts uses store, config and mailer); moving a member above one
    // it depends on would pass it an object not yet constructed.
    std::ostringstream logText;
    KeyServerConfig config;
    RequestLog log;
    KeyStore store;
    Mailer mailer;
    AccountService accounts;
    ApiHandler api;
    PortalHandler portal;
};
