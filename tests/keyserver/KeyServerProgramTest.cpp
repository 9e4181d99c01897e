// The velmora-keyserver program: init, serving in the foreground, a stop on SIGTERM, the
// modes of its database files, and the purge of expired sign-ups.
#include "KeyServerTestSupport.h"

#include "keyserver/KeyServer.h"
#include "keyserver/KeyServerConfig.h"
#include "keyserver/storage/KeyStore.h"
#include "keyserver/common/ServerCrypto.h"
#include "keyserver/ServerSetup.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/TestStorage.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using KeyServerTest::HttpsClient;
using KeyServerTest::keyHashOf;
using KeyServerTest::Reply;
using KeyServerTest::vectors;
namespace fs = boost::filesystem;
namespace json = web::json;

TEST(KeyServerSetupTest, InitWritesAConfigurationAndRefusesToOverwriteIt)
{
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("velmora-init-%%%%%%%%");
    const auto ini = ServerSetup::init(dir.string(), {});
    const auto config = KeyServerConfig::load(ini);
    EXPECT_EQ(config.api.host, "127.0.0.1");
    EXPECT_NE(config.api.port, 0);
    EXPECT_NE(config.api.port, config.portal.port);
    EXPECT_NE(config.portal.port, config.download.port);
    EXPECT_TRUE(config.autoVerify);
    EXPECT_EQ(fs::status(dir / "server.key").permissions() & 077, 0);
    EXPECT_NO_THROW(HttpsEndpoint::checkCertificate(config.certificateFile, config.privateKeyFile));
    EXPECT_THROW(ServerSetup::init(dir.string(), {}), std::runtime_error);
    fs::remove_all(dir);
}

TEST(KeyServerSetupTest, StartFailsClearlyWithoutCertificate)
{
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("velmora-nocert-%%%%%%%%");
    const auto ini = ServerSetup::init(dir.string(), {});
    fs::remove(dir / "server.key");
    std::ostringstream log;
    KeyServer server(KeyServerConfig::load(ini), log);
    try {
        server.start();
        ADD_FAILURE() << "started without a key";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("server.key"), std::string::npos) << e.what();
    }
    fs::remove_all(dir);
}

namespace {
// Starts velmora-keyserver with `args`, its output (both streams) added to `out`.
pid_t run(std::vector<std::string> args, const fs::path& out)
{
    args.insert(args.begin(), std::string(VELMORA_BINARY_DIR) + "/bin/velmora-keyserver");
    return spawnChild(std::move(args), out.string());
}

// The program's exit status, -1 when a signal ended it.
int waitFor(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first answer of a server that is starting: GET url, retried for up to ten seconds.
Reply firstAnswer(HttpsClient& client, const std::string& url)
{
    Reply reply;
    for (int attempt = 0; attempt < 100 && reply.status == 0; ++attempt) {
        try {
            reply = client.send("GET", url);
        } catch (const std::exception&) {
            usleep(100 * 1000);
        }
    }
    return reply;
}

unsigned modeOf(const fs::path& file)
{
    struct stat st { };
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
} // namespace

// The program itself: init, serve, answer, stop cleanly on SIGTERM.
TEST(KeyServerProgramTest, ServesInTheForegroundAndStopsOnSigterm)
{
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("velmora-program-%%%%%%%%");
    fs::create_directories(dir);
    ASSERT_EQ(waitFor(run({"init", (dir / "srv").string()}, dir / "init.log")), 0);
    const std::string ini = (dir / "srv" / "keyserver.ini").string();
    TestStorage::useIn(ini);
    const pid_t server = run({"--config", ini}, dir / "server.log");

    const auto config = KeyServerConfig::load(ini);
    HttpsClient client((dir / "srv" / "ca.pem").string());
    EXPECT_EQ(firstAnswer(client, config.api.httpsUrl() + "app/versions").status, 200);
    kill(server, SIGTERM);
    EXPECT_EQ(waitFor(server), 0);
    const std::string log = readFile((dir / "server.log").string());
    EXPECT_NE(log.find("api GET /app/versions 200"), std::string::npos) << log;

    // Verifying by hand: an unknown address is an error; a stored account is verified.
    EXPECT_EQ(waitFor(run({"verify", "nobody@example.org", "--config", ini}, dir / "verify.log")), 1);
    {
        KeyStore store(config.storage());
        UserRecord u;
        u.email = "hand@example.org";
        u.passwordVerifier = "v";
        u.passwordSalt = "s";
        u.passwordIterations = 1;
        ASSERT_TRUE(store.createUser(u));
    }
    EXPECT_EQ(waitFor(run({"verify", "hand@example.org", "--config", ini}, dir / "verify.log")), 0);
    EXPECT_TRUE(KeyStore(config.storage()).userByEmail("hand@example.org")->verified);

    // A backup while the database is open for writing holds every committed row; an
    // existing copy is replaced only by a complete one. PostgreSQL is backed up with its own
    // tools, and the command says so.
    if (TestStorage::postgres()) {
        EXPECT_EQ(waitFor(run({"backup", (dir / "copy.db").string(), "--config", ini}, dir / "backup.log")), 1);
        const std::string said = readFile((dir / "backup.log").string());
        EXPECT_NE(said.find("pg_dump"), std::string::npos) << said;
        EXPECT_FALSE(fs::exists(dir / "copy.db"));
    } else {
        KeyStore live(config.storage());
        std::ofstream(dir / "copy.db") << "an older copy";
        ASSERT_EQ(waitFor(run({"backup", (dir / "copy.db").string(), "--config", ini}, dir / "backup.log")), 0);
        live.addApiKey(live.verifiedUserByEmail("hand@example.org")->id, "after the backup");
        KeyStore copy((dir / "copy.db").string());
        const auto user = copy.verifiedUserByEmail("hand@example.org");
        ASSERT_TRUE(user);
        EXPECT_EQ(copy.apiKeyCount(user->id), 0);
        EXPECT_FALSE(fs::exists(dir / "copy.db.partial"));
        EXPECT_EQ(
            waitFor(run({"backup", (dir / "no-such-dir" / "copy.db").string(), "--config", ini}, dir / "backup.log")),
            1);
    }

    // An unknown command is a usage error, not a crash.
    EXPECT_EQ(waitFor(run({"--bogus"}, dir / "bad.log")), 2);
    fs::remove_all(dir);
}

// The database holds password verifiers and wrapped keys: under the usual umask 022 the live
// database, its -wal and -shm files and every backup are still readable by their owner alone,
// and a database an older server left 0644 is narrowed when it is opened.
TEST(KeyServerProgramTest, DatabaseAndBackupsAreOwnerOnlyWhateverTheUmask)
{
    if (TestStorage::postgres())
        GTEST_SKIP() << "PostgreSQL keeps its files in its own cluster directory";
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("velmora-modes-%%%%%%%%");
    fs::create_directories(dir);
    const mode_t previous = ::umask(022);
    ASSERT_EQ(waitFor(run({"init", (dir / "srv").string()}, dir / "init.log")), 0);
    const std::string ini = (dir / "srv" / "keyserver.ini").string();
    const fs::path database = dir / "srv" / "keyserver.db";
    const pid_t server = run({"--config", ini}, dir / "server.log");
    const auto config = KeyServerConfig::load(ini);
    HttpsClient client((dir / "srv" / "ca.pem").string());
    json::value signUp = json::value::object();
    signUp["first_name"] = json::value::string("Mode");
    signUp["last_name"] = json::value::string("Tester");
    signUp["email"] = json::value::string("modes@example.org");
    signUp["password"] = json::value::string("secret");
    Reply reply;
    for (int attempt = 0; attempt < 100 && reply.status == 0; ++attempt) {
        try {
            reply = client.send("POST", config.portal.httpsUrl() + "client/signup", signUp.serialize());
        } catch (const std::exception&) {
            usleep(100 * 1000);
        }
    }
    EXPECT_EQ(reply.status, 201) << reply.body;
    for (const char* file : {"keyserver.db", "keyserver.db-wal", "keyserver.db-shm"})
        EXPECT_EQ(modeOf(dir / "srv" / file), 0600u) << file;
    EXPECT_EQ(waitFor(run({"backup", (dir / "copy.db").string(), "--config", ini}, dir / "backup.log")), 0);
    EXPECT_EQ(modeOf(dir / "copy.db"), 0600u);
    kill(server, SIGTERM);
    EXPECT_EQ(waitFor(server), 0);

    // A database an older server wrote under umask 022.
    fs::permissions(database, fs::owner_read | fs::owner_write | fs::group_read | fs::others_read);
    EXPECT_EQ(waitFor(run({"backup", (dir / "again.db").string(), "--config", ini}, dir / "backup.log")), 0);
    EXPECT_EQ(modeOf(database), 0600u);
    EXPECT_EQ(modeOf(dir / "again.db"), 0600u);
    ::umask(previous);
    fs::remove_all(dir);
}

// A running server removes sign-ups past unverified_days by itself, without waiting for the
// next sign-up or a restart.
TEST(KeyServerPurgeTest, ExpiredSignUpsAreRemovedOnATimer)
{
    const fs::path dir = fs::temp_directory_path() / fs::unique_path("velmora-purge-%%%%%%%%");
    const auto ini = ServerSetup::init(dir.string(), {});
    TestStorage::useIn(ini);
    auto config = KeyServerConfig::load(ini);
    config.autoVerify = false;
    config.unverifiedSeconds = 24 * 3600;
    config.purgeInterval = std::chrono::seconds(1);
    std::ostringstream log;
    std::atomic<long long> now{5000000};
    {
        KeyServer server(config, log);
        server.store().setClock([&now] { return now.load(); });
        server.start();
        json::value signUp = json::value::object();
        signUp["first_name"] = json::value::string("Old");
        signUp["last_name"] = json::value::string("Sign-up");
        signUp["email"] = json::value::string("late@example.org");
        signUp["password"] = json::value::string("secret");
        ASSERT_EQ(server.portal().respond(KeyServerTest::request("POST", "/client/signup", signUp.serialize())).status,
                  201);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(server.store().pendingUsersByEmail("late@example.org").size(), 1u);
        now += 3 * 24 * 3600;
        bool removed = false;
        for (int i = 0; i < 150 && !removed; ++i) {
            removed = server.store().pendingUsersByEmail("late@example.org").empty();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(removed);
        server.stop();
    }
    fs::remove_all(dir);
}
