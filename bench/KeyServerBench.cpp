// The key server's request handling in-process (no TLS, no sockets): what one request
// costs the server itself. End-to-end HTTPS throughput is measured by keyserver-wrk.sh.
#include "keyserver/sites/AccountService.h"
#include "keyserver/sites/ApiHandler.h"
#include "keyserver/KeyServerConfig.h"
#include "keyserver/storage/KeyStore.h"
#include "keyserver/http/RequestLog.h"
#include "keyserver/common/ServerCrypto.h"
#include "pre/Capsule.h"
#include "pre/KeyMessage.h"
#include "pre/PublicKey.h"
#include "pre/ReEncryptionKey.h"
#include "pre/SecretKey.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <memory>
#include <sstream>

namespace {
// A server on a real database file with an owner, a recipient, a shared file and the
// recipient's re-encryption key: the state behind a steady stream of polls and decryptions.
struct KeyServerFixture {
    // Each run uses its own temporary directory; the destructor removes it.
    boost::filesystem::path dir =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("velmora-bench-%%%%%%%%");
    // Request log text is collected in memory, so nothing is written to the console or to files.
    std::ostringstream logText;
    KeyServerConfig config;
    RequestLog log{logText};
    std::unique_ptr<KeyStore> store;
    std::unique_ptr<Mailer> mailer;
    std::unique_ptr<AccountService> accounts;
    std::unique_ptr<ApiHandler> api;
    HttpRequest poll;
    HttpRequest reEncrypt;

    KeyServerFixture()
    {
        boost::filesystem::create_directories(dir);
        config.autoVerify = true;
        // Each service keeps references to the ones built before it, so the construction order
        // matters. The members are destroyed in reverse declaration order, api first and store
        // last.
        store = std::make_unique<KeyStore>((dir / "keyserver.db").string());
        mailer = std::make_unique<Mailer>(*store, config.mail, log);
        accounts = std::make_unique<AccountService>(*store, config, *mailer, "https://127.0.0.1:1/");
        api = std::make_unique<ApiHandler>(*store, *accounts, *mailer, config);

        // Fixed seeds give the same key pairs on every run.
        const SecretKey skA = SecretKey::fromSeed(std::string(128, 'a'));
        const SecretKey skB = SecretKey::fromSeed(std::string(128, 'b'));
        const PublicKey pkA = PublicKey::fromSecret(skA);
        const PublicKey pkB = PublicKey::fromSecret(skB);
        // The capsule is sealed to the owner's key. The file's keyHash below is SHA-256 over its
        // base64 form, which the re-encryption request sends as its header.
        const std::string capsule = Capsule::seal(KeyMessage::fromBytes(std::string(32, 'k')), pkA).toBytes();

        long long ids[2] = {0, 0};
        const std::string emails[2] = {"owner@example.org", "recipient@example.org"};
        const std::string keys[2] = {pkA.toBytes(), pkB.toBytes()};
        for (int i = 0; i < 2; ++i) {
            UserRecord u;
            u.email = emails[i];
            u.verified = true;
            u.passwordVerifier = std::string(32, 'v');
            u.passwordSalt = "s";
            u.passwordIterations = 1;
            u.mainPublicKey = ServerCrypto::base64Encode(keys[i]);
            ids[i] = *store->createUser(u);
            // Only the SHA-256 of "key0" or "key1" is stored; the requests send "key1" itself for
            // the recipient, index 1.
            store->addApiKey(ids[i], ServerCrypto::sha256("key" + std::to_string(i)));
        }
        FileRecord f;
        f.guid = "AAECAwQFBgcI";
        f.ownerId = ids[0];
        f.name = "f.velm";
        f.keyHash = ServerCrypto::base64Encode(ServerCrypto::sha256(ServerCrypto::base64Encode(capsule)));
        store->registerFile(f);
        // Granting leaves a notification for the owner. Its contact then receives the
        // owner-to-recipient re-encryption key, and the notification is marked done.
        store->grant(*store->fileByGuid(f.guid), {emails[1]}, "");
        const auto n = store->notifications(ids[0], false);
        store->setProxyKey(ids[0], n.at(0).contactId,
                           ServerCrypto::base64Encode(makeReEncryptionKey(skA, pkB).toBytes()));
        store->setNotificationDone(ids[0], n.at(0).id, true);

        // The recipient polls and has nothing pending: the idle case.
        poll.method = "GET";
        poll.path = "/users/" + std::to_string(ids[1]) + "/notifications";
        poll.query = "is_done=False";
        // The header takes the form "ApiKey <email>:<key>" for the recipient.
        poll.headers["authorization"] = "ApiKey " + emails[1] + ":key1";
        reEncrypt.method = "POST";
        reEncrypt.path = "/re_encrypt";
        reEncrypt.headers["authorization"] = poll.headers["authorization"];
        // The re-encryption request names the registered file by its GUID and sends the capsule it
        // was registered with.
        reEncrypt.body = "{\"GUID\": \"AAECAwQFBgcI\", \"header\": \"" + ServerCrypto::base64Encode(capsule) + "\"}";
    }
    ~KeyServerFixture() { boost::filesystem::remove_all(dir); }

    // One fixture is shared by every benchmark and thread, built on the first call. Initialising a
    // function-local static is thread-safe in C++11, so concurrent first calls still build it
    // once.
    static KeyServerFixture& get()
    {
        static KeyServerFixture fixture;
        return fixture;
    }
};

void BM_KeyServerIdleNotificationsPoll(benchmark::State& state)
{
    auto& f = KeyServerFixture::get();
    for (auto _ : state) {
        const auto r = f.api->respond(f.poll);
        if (r.status != 200)
            state.SkipWithError("poll failed");
        benchmark::DoNotOptimize(r.body.data());
    }
}
// The median over repetitions is the p50 figure.
BENCHMARK(BM_KeyServerIdleNotificationsPoll)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_KeyServerReEncryptRequest(benchmark::State& state)
{
    auto& f = KeyServerFixture::get();
    for (auto _ : state) {
        // Every iteration re-encrypts the same capsule with the stored key, so the timing covers
        // the lookups, the authentication and the pairing work of one request.
        const auto r = f.api->respond(f.reEncrypt);
        if (r.status != 200)
            state.SkipWithError("re-encryption failed");
        benchmark::DoNotOptimize(r.body.data());
    }
}
BENCHMARK(BM_KeyServerReEncryptRequest)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same request from one thread per CPU against the shared store, showing how throughput holds
// up under concurrent requests.
BENCHMARK(BM_KeyServerReEncryptRequest)->Unit(benchmark::kMillisecond)->UseRealTime()->ThreadPerCpu();
} // namespace
