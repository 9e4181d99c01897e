// libFuzzer target over the key server's request handlers. An input is
//   byte 0: site and method;  then "path\nauthorization\nbody".
// The store is seeded with two accounts, a shared file and a re-encryption key so that
// deep paths (grants, contacts, re-encryption) are reachable.

#include "keyserver/sites/AccountService.h"
#include "keyserver/sites/ApiHandler.h"
#include "keyserver/sites/DownloadHandler.h"
#include "keyserver/KeyServerConfig.h"
#include "keyserver/storage/KeyStore.h"
#include "keyserver/sites/PortalHandler.h"
#include "keyserver/http/RequestLog.h"
#include "keyserver/common/ServerCrypto.h"

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <streambuf>

namespace {
// Overflow returns the character it got rather than EOF, so every write reports success while all
// bytes are dropped; the request log gets a sink that never fails.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

// Members are built in declaration order, and each one takes references to the ones above it (the
// stream needs the buffer, the log needs the stream, the mailer needs store, config and log), so
// reordering them would hand over members not yet built.
struct Server {
    NullBuffer nullBuffer;
    std::ostream nullStream{&nullBuffer};
    KeyServerConfig config;
    RequestLog log{nullStream};
    KeyStore store{":memory:"};
    Mailer mailer{store, config.mail, log};
    AccountService accounts{store, config, mailer, "https://127.0.0.1:1/"};
    ApiHandler api{store, accounts, mailer, config};
    PortalHandler portal{store, accounts};
    DownloadHandler download{"/nonexistent-velmora-fuzz"};

    Server()
    {
        // Set in the body, after every member above has been built, but before any sign-up below.
        config.passwordIterations = 1;
        config.autoVerify = true;
        const std::string publicKey = ServerCrypto::base64Encode(std::string(2560, '\x01'));
        // Accounts "a" and "b" each get an API key stored as sha256 of "keya" or "keyb"; the "A"
        // and "B" shortcuts in the entry point send those same strings in the clear.
        for (const std::string name : {"a", "b"}) {
            AccountService::SignUp s;
            s.email = name + "@x.org";
            s.password = "pw";
            s.keys.mainPublicKey = publicKey;
            accounts.signUp(s);
            store.addApiKey(store.userByEmail(s.email)->id, ServerCrypto::sha256("key" + name));
        }
        FileRecord f;
        f.guid = "AAECAwQFBgcI";
        f.ownerId = store.userByEmail("a@x.org")->id;
        f.name = "f.velm";
        f.keyHash =
            ServerCrypto::base64Encode(ServerCrypto::sha256(ServerCrypto::base64Encode(std::string(2160, '\0'))));
        store.registerFile(f);
        // Granting the file of a to b is meant to raise a key request; the proxy key is stored
        // only if one appears, otherwise the seed goes on without it.
        store.grant(*store.fileByGuid(f.guid), {"b@x.org"}, "");
        const auto n = store.notifications(f.ownerId, false);
        if (!n.empty())
            store.setProxyKey(f.ownerId, n[0].contactId, ServerCrypto::base64Encode(std::string(640, '\0')));
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built once on the first input and never deleted, so the seeded store and every change the
    // inputs make to it carry over to later inputs.
    static Server* server = new Server;
    if (size < 1)
        return 0;
    static const char* const methods[] = {"GET", "POST", "PATCH", "PUT", "DELETE", "HEAD"};
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    HttpRequest request;
    // Byte 0 picks three things. Example 0x85 (133): 133 >> 2 is 33, and 33 % 6 is 3, so PUT; 133
    // % 3 is 1, so the portal; bit 0x80 is set, so a form content-type.
    request.method = methods[(data[0] >> 2) % 6];
    // With no newline the whole text is the target and auth and body are empty; with one newline
    // what follows it is auth and the body is empty.
    const auto first = text.find('\n');
    std::string target = text.substr(0, first);
    std::string rest = first == std::string::npos ? std::string() : text.substr(first + 1);
    const auto second = rest.find('\n');
    const std::string auth = rest.substr(0, second);
    request.body = second == std::string::npos ? std::string() : rest.substr(second + 1);
    const auto q = target.find('?');
    request.path = target.substr(0, q);
    request.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    if (!auth.empty())
        request.headers["authorization"] = auth == "A" ? "ApiKey a@x.org:keya"
            : auth == "B"                              ? "ApiKey b@x.org:keyb"
                                                       : auth;
    if (data[0] & 0x80)
        request.headers["content-type"] = "application/x-www-form-urlencoded";
    RequestHandler* handlers[] = {&server->api, &server->portal, &server->download};
    const HttpResponse response = handlers[data[0] % 3]->respond(request);
    // A status outside 100 to 599 is turned into a crash with std::abort, which the fuzzer
    // reports.
    if (response.status < 100 || response.status > 599)
        std::abort();
    return 0;
}
