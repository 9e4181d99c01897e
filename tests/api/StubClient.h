#pragma once

// The fixture of the RestApi tests against a scripted HTTPS server (RestApiStubTest).
// GoogleTest first: cpprestsdk defines a macro U that its templates would otherwise meet.
#include <gtest/gtest.h>

#include "api/Notifications.h"
#include "api/RestApi.h"
#include "api/RequestBodies.h"
#include "pre/Digest.h"
#include "pre/PublicKey.h"
#include "pre/TextEncoding.h"
#include "pre/UserAccount.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/api/HttpsStub.h"

#include <atomic>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using web::json::value;
using Reply = HttpsStub::Reply;

// Not ASCII: sent as UTF-8 in bodies and in the Authorization header.
const char* const login = "\xc3\xa4nn@example.org";
const char* const password = "correct horse";

inline value parse(const std::string& text)
{
    return value::parse(utility::conversions::to_string_t(text));
}

inline std::string text(const value& json)
{
    return utility::conversions::to_utf8string(json.serialize());
}

const Reply ok{200, R"({"status": "ok"})"};

class StubClient : public ::testing::Test {
protected:
    void SetUp() override { api = makeApi(); }

    std::unique_ptr<RestApi> makeApi(std::chrono::milliseconds timeout = 20s)
    {
        auto options = testOptions(stub.baseUrl(), stub.baseUrl(), HttpsStub::caFile(), dir.file("delayedRequests"));
        options.http.timeout = timeout;
        auto client = std::make_unique<RestApi>(&account, options);
        log.bind(*client);
        return client;
    }

    // A first log-in: the server has no keys for the account yet.
    void scriptFirstLogin()
    {
        stub.on("POST", "/users/authenticate",
                Reply{200, R"({"status": "ok", "api_key": "K1", "user_id": 42, "public_key_required": true,
                               "master_key": null, "salt": null, "seed": null})"});
        stub.on("PATCH", "/users/42", ok);
    }

    void logIn()
    {
        scriptFirstLogin();
        api->Authenticate(login, password);
        ASSERT_TRUE(log.waitForAuthentications(1));
        ASSERT_TRUE(log.authentications()[0].first) << log.authentications()[0].second;
        stub.clearRequests();
    }

    HttpsStub stub;
    TempDir dir;
    UserAccount account;
    CallbackLog log;
    std::unique_ptr<RestApi> api;
};
