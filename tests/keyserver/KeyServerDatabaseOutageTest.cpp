// A key server on PostgreSQL while its database restarts under it: requests meanwhile get a
// clear error and /healthz says so, the server neither crashes nor hangs, and once the
// database is back it serves again without a restart of its own.
//
// The test runs a private cluster of its own (tests/support/postgres-cluster), since it
// shuts the database down.
#include "keyserver/common/ServerCrypto.h"
#include "tests/keyserver/KeyServerTestSupport.h"
#include "tests/support/KeyServerProcess.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>

using namespace KeyServerTest;
namespace json = web::json;

namespace {

// A PostgreSQL cluster of this test alone: started at construction, removed at destruction.
class PrivateCluster {
public:
    PrivateCluster() { script("start"); }
    ~PrivateCluster()
    {
        try {
            script("stop");
        } catch (...) {
        }
    }
    PrivateCluster(const PrivateCluster&) = delete;
    PrivateCluster& operator=(const PrivateCluster&) = delete;

    // Shuts the database server down as an operator's restart does (pg_ctl stop -m fast).
    void halt() { script("halt"); }
    void resume() { script("resume"); }
    // The file holding the cluster's URL (what TestStorage reads).
    const std::string& urlFile() const { return file; }

private:
    void script(const std::string& command)
    {
        const std::string line =
            std::string(VELMORA_SOURCE_DIR) + "/tests/support/postgres-cluster " + command + " '" + file + "'";
        if (std::system(line.c_str()) != 0)
            throw std::runtime_error("postgres-cluster " + command + " failed");
    }

    TemporaryDirectory scratch{"velmora-outage"};
    const std::string file = scratch.path() + "/cluster.url";
};

struct User {
    long long id = 0;
    std::string auth;
};

class KeyServerDatabaseOutageTest : public ::testing::Test {
protected:
    KeyServerDatabaseOutageTest()
    {
        // The server's storage goes to a fresh schema of this test's cluster.
        environment.set("VELMORA_TEST_POSTGRES_FILE", cluster.urlFile());
        server = std::make_unique<KeyServerProcess>();
        client = std::make_unique<HttpsClient>(server->caFile());
    }

    Reply send(const std::string& method, const std::string& url, const std::string& body = std::string(),
               const std::string& auth = std::string()) const
    {
        std::map<std::string, std::string> headers;
        if (!auth.empty())
            headers["Authorization"] = auth;
        return client->send(method, url, body, headers);
    }

    std::string api(const std::string& path) const { return server->apiUrl() + path; }

    User signUp(const std::string& email) const
    {
        json::value s = json::value::object();
        s["first_name"] = json::value::string("Olive");
        s["last_name"] = json::value::string("Owner");
        s["email"] = json::value::string(email);
        s["password"] = json::value::string("digest:" + email);
        s["salt"] = json::value::string(ServerCrypto::base64Encode(std::string(32, '1')));
        s["seed"] = json::value::string(ServerCrypto::base64Encode(std::string(64, '2')));
        s["master_key"] = json::value::string(ServerCrypto::base64Encode(std::string(32, '3')));
        s["main_public_key"] = json::value::string(ServerCrypto::base64Encode(vectors().ownerPublicKey));
        const auto reply = send("POST", server->portalUrl() + "client/signup", s.serialize());
        EXPECT_EQ(reply.json().at("status").as_string(), "ok") << reply.body;
        const auto login = send("POST", api("users/authenticate"), loginBody(email));
        EXPECT_EQ(login.status, 200) << login.body;
        const auto j = login.json();
        return {j.at("user_id").as_number().to_int64(), "ApiKey " + email + ":" + j.at("api_key").as_string()};
    }

    static std::string loginBody(const std::string& email)
    {
        json::value a = json::value::object();
        a["username"] = json::value::string(email);
        a["password"] = json::value::string("digest:" + email);
        a["device"] = json::value::string("unknown device");
        return a.serialize();
    }

    // Registers a file: "ok", or the body of a reply that is not a success.
    std::string registerFile(const User& owner, const std::string& guid) const
    {
        json::value f = json::value::object();
        f["name"] = json::value::string("plan.txt." + guid + ".velm");
        f["path"] = json::value::string("/home/owner");
        f["GUID"] = json::value::string(guid);
        f["encrypted_file_key_hash"] = json::value::string(keyHashOf(vectors().capsule));
        f["digest"] = json::value::string("invalid digest");
        const auto reply = send("POST", api("files"), f.serialize(), owner.auth);
        return reply.status / 100 == 2 ? reply.json().at("status").as_string() : reply.body;
    }

    // GET /healthz of each site.
    std::vector<int> health() const
    {
        std::vector<int> statuses;
        for (const auto& site : {server->apiUrl(), server->portalUrl(), server->downloadUrl()})
            statuses.push_back(send("GET", site + "healthz").status);
        return statuses;
    }

    bool serverAlive() const
    {
        int status = 0;
        return server->processId() > 0 && waitpid(server->processId(), &status, WNOHANG) == 0;
    }

    // Requests that each need the database: a log-in, a read with the API key, and a list.
    std::vector<Reply> databaseRequests(const User& owner, const std::string& email, const std::string& guid) const
    {
        return {send("POST", api("users/authenticate"), loginBody(email)),
                send("GET", api("files/" + guid), "", owner.auth),
                send("GET", api("users/" + std::to_string(owner.id) + "/notifications"), "", owner.auth)};
    }

    PrivateCluster cluster;
    ScopedEnvironment environment;
    std::unique_ptr<KeyServerProcess> server;
    std::unique_ptr<HttpsClient> client;
};

const std::string guid = "AAECAwQFBgcI";
const std::string unavailableText = "The key server cannot reach its database; please try again later";

} // namespace

// The database restarts while the server's connections sit idle: the first requests after it
// get fresh connections and succeed, none sees the connection the restart closed.
TEST_F(KeyServerDatabaseOutageTest, AfterAQuietRestartTheFirstRequestsSucceed)
{
    const std::string email = "olive@example.org";
    const User owner = signUp(email);
    ASSERT_EQ(registerFile(owner, guid), "ok");
    // Several requests side by side, so that the pool holds several idle connections.
    std::vector<std::future<int>> parallel;
    for (int i = 0; i < 6; ++i)
        parallel.push_back(
            std::async(std::launch::async, [&] { return send("GET", api("files/" + guid), "", owner.auth).status; }));
    for (auto& p : parallel)
        ASSERT_EQ(p.get(), 200);

    cluster.halt();
    cluster.resume();

    for (const auto& reply : databaseRequests(owner, email, guid))
        EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(health(), std::vector<int>({200, 200, 200}));
    EXPECT_EQ(registerFile(owner, "AAECAwQFBgcJ"), "ok");
    EXPECT_TRUE(serverAlive());
}

// While the database is down every request that needs it is answered at once with 503 and the
// usual JSON error, the health checks fail, and other clients keep being answered throughout;
// once it is back, reads and writes work again and nothing written before was lost.
TEST_F(KeyServerDatabaseOutageTest, WhileTheDatabaseIsDownRequestsGetAClearErrorAndServingResumes)
{
    const std::string email = "olive@example.org";
    const User owner = signUp(email);
    ASSERT_EQ(registerFile(owner, guid), "ok");
    ASSERT_EQ(health(), std::vector<int>({200, 200, 200}));

    // A client polling all through the outage: every answer is 200 or 503, none hangs.
    std::atomic<bool> polling{true};
    auto poller = std::async(std::launch::async, [&] {
        std::set<int> seen;
        while (polling)
            seen.insert(send("GET", api("files/" + guid), "", owner.auth).status);
        return seen;
    });

    cluster.halt();
    for (int round = 0; round < 3; ++round) {
        for (const auto& reply : databaseRequests(owner, email, guid)) {
            EXPECT_EQ(reply.status, 503) << reply.body;
            EXPECT_EQ(reply.json().at("status").as_string(), "error") << reply.body;
            EXPECT_EQ(reply.json().at("error").at("text").as_string(), unavailableText) << reply.body;
        }
        EXPECT_EQ(health(), std::vector<int>({503, 503, 503}));
        // Pages that need no database are still served.
        EXPECT_EQ(send("GET", api("app/versions")).status, 200);
    }
    ASSERT_TRUE(serverAlive());

    cluster.resume();
    for (const auto& reply : databaseRequests(owner, email, guid))
        EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(health(), std::vector<int>({200, 200, 200}));
    EXPECT_EQ(registerFile(owner, "AAECAwQFBgcJ"), "ok");
    EXPECT_EQ(send("GET", api("files/AAECAwQFBgcJ"), "", owner.auth).status, 200);

    polling = false;
    const std::set<int> seen = poller.get();
    for (const int status : seen)
        EXPECT_TRUE(status == 200 || status == 503) << status;
    EXPECT_TRUE(serverAlive());
}
