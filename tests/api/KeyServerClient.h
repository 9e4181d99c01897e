#pragma once

// The fixture of the RestApi tests against the real key server (RestApiKeyServerTest).
// GoogleTest first: cpprestsdk defines a macro U that its templates would otherwise meet.
#include <gtest/gtest.h>

#include "api/ContactPins.h"
#include "api/FileActions.h"
#include "api/Notifications.h"
#include "api/UserAccountKeys.h"
#include "api/RestApi.h"
#include "container/FileHeader.h"
#include "container/PayloadCipher.h"
#include "container/ShareableFile.h"
#include "pre/Aes.h"
#include "pre/Digest.h"
#include "pre/PublicKey.h"
#include "pre/UserAccount.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/FileContents.h"
#include "tests/support/KeyServerProcess.h"
#include "tests/support/OffSubgroupKey.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestStorage.h"
#include "pre/TextEncoding.h"

#include <QFile>

#include <atomic>
#include <mutex>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using web::json::value;

inline std::string uniqueEmail(const std::string& who)
{
    static std::atomic<int> counter{0};
    return who + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + "@example.org";
}

// One installation of the client: its own queue database and account.
struct Client {
    // `queuePath` empty: a queue of its own.
    explicit Client(const KeyServerProcess& server, const std::string& queuePath = "")
    {
        auto options = testOptions(server.apiUrl(), server.portalUrl(), server.caFile(),
                                   queuePath.empty() ? own.file("delayedRequests") : queuePath);
        api = std::make_unique<RestApi>(&account, options);
        log.bind(*api);
    }

    void signUp(const std::string& first, const std::string& last, const std::string& email,
                const std::string& password)
    {
        const std::size_t before = log.signUps().size();
        api->SignUp(first, last, email, password);
        ASSERT_TRUE(log.waitForSignUps(before + 1));
        ASSERT_TRUE(log.signUps().back().first) << log.signUps().back().second;
    }

    CallbackLog::Outcome logIn(const std::string& email, const std::string& password)
    {
        const std::size_t before = log.authentications().size();
        api->Authenticate(email, password);
        if (!log.waitForAuthentications(before + 1))
            return {false, "no outcome"};
        return log.authentications().back();
    }

    TempDir own;
    UserAccount account;
    CallbackLog log;
    std::unique_ptr<RestApi> api;
};

// Signs the client up and logs it in.
inline void signUpAndLogIn(Client& client, const std::string& first, const std::string& last, const std::string& email,
                           const std::string& password)
{
    client.signUp(first, last, email, password);
    ASSERT_TRUE(client.logIn(email, password).first);
}

// Runs the client's notifications poller until `count` messages have been reported.
inline void pollUntilMessages(Client& client, std::size_t count)
{
    Notifications poller(client.api.get(), &client.account);
    poller.setPollInterval(std::chrono::milliseconds(200));
    poller.Start();
    ASSERT_TRUE(client.log.waitForMessages(count));
}

// Creates an account that has no key material yet (as the portal's sign-up form does).
inline void signUpWithoutKeys(const KeyServerProcess& server, const std::string& email, const std::string& password)
{
    HttpExchange http(HttpExchange::Settings{30s, server.caFile()});
    value body = value::object();
    body[U("first_name")] = value::string(U("No"));
    body[U("last_name")] = value::string(U("Keys"));
    body[U("email")] = value::string(utility::conversions::to_string_t(email));
    body[U("password")] = value::string(utility::conversions::to_string_t(deriveKeyText(password, email, 50000)));
    const auto response = http.send(server.portalUrl() + "client/signup", web::http::methods::POST, nullptr, &body,
                                    std::nullopt, pplx::cancellation_token::none())
                              .get();
    ASSERT_LT(response.status_code(), 300) << response.extract_utf8string(true).get();
}

// Gives `account` a fresh key pair, as a first sign-in does, without a server.
inline void openFreshKeys(UserAccount& account, std::int64_t userId, const std::string& login)
{
    value reply = value::object();
    reply[U("public_key_required")] = value::boolean(true);
    reply[U("api_key")] = value::string(U("unused"));
    reply[U("user_id")] = value::number(static_cast<int64_t>(userId));
    account.openKeys(reply, login, "password of " + login);
}

// Replaces the public key of an account on the server, as a client of that account would.
inline void replacePublicKey(const KeyServerProcess& server, const std::string& email, const std::string& password,
                             const std::string& publicKey)
{
    HttpExchange http(HttpExchange::Settings{30s, server.caFile()});
    value login = value::object();
    login[U("username")] = value::string(utility::conversions::to_string_t(email));
    login[U("password")] = value::string(utility::conversions::to_string_t(deriveKeyText(password, email, 50000)));
    const auto reply = http.send(server.apiUrl() + "users/authenticate", web::http::methods::POST, nullptr, &login,
                                 std::nullopt, pplx::cancellation_token::none())
                           .get()
                           .extract_json()
                           .get();
    web::http::http_headers headers;
    headers.add(web::http::header_names::authorization,
                utility::conversions::to_string_t("ApiKey " + email + ":") + reply.at(U("api_key")).as_string());
    value keys = value::object();
    keys[U("main_public_key")] = value::string(utility::conversions::to_string_t(base64Encode(publicKey)));
    // A new public key needs the current password too.
    keys[U("current_password")] = login[U("password")];
    const auto response =
        http.send(server.apiUrl() + "users/" + std::to_string(reply.at(U("user_id")).as_number().to_int64()),
                  web::http::methods::PATCH, &headers, &keys, std::nullopt, pplx::cancellation_token::none())
            .get();
    ASSERT_EQ(response.status_code(), 200) << response.extract_utf8string(true).get();
}

class KeyServerClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<KeyServerProcess>(); }
    static void TearDownTestSuite() { server.reset(); }

    static inline std::unique_ptr<KeyServerProcess> server;
};
