/*
 * Supplies the helpers the key server tests share: reference byte strings decoded once from the
 * pre-computed vectors, the key hash a client would register, and two ways to issue a request.
 * HttpsClient::send makes a real HTTPS round trip through HttpExchange, trusting only its CA file,
 * and copies status, content type and body into a Reply; request instead builds an HttpRequest to
 * hand straight to a handler.
 */
#include "KeyServerTestSupport.h"

#include "api/HttpExchange.h"
#include "keyserver/common/ServerCrypto.h"
#include "tests/support/PreVectors.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace KeyServerTest {
const Vectors& vectors()
{
    // A function-local static, so the JSON is read and hex-decoded on the first call only and
    // every later call returns the same strings.
    static const Vectors v = [] {
        const auto& json = preVectors();
        const auto hex = [](const web::json::value& x) { return fromHex(x.as_string()); };
        Vectors r;
        const auto& scenario = json.at("scenario");
        r.ownerPublicKey = hex(json.at("seeds").at(0).at("public_key"));
        r.recipientPublicKey = hex(json.at("seeds").at(1).at("public_key"));
        r.capsule = hex(scenario.at("capsule"));
        r.otherCapsule = hex(json.at("zero_prefixed_key").at("capsule"));
        r.reEncryptionKey = hex(scenario.at("rk"));
        r.reEncrypted = hex(scenario.at("re_encrypted_capsule"));
        return r;
    }();
    return v;
}

std::string keyHashOf(const std::string& capsule)
{
    // The capsule is Base64-encoded before hashing, then the 32-byte digest is encoded again.
    return ServerCrypto::base64Encode(ServerCrypto::sha256(ServerCrypto::base64Encode(capsule)));
}

web::json::value Reply::json() const
{
    return web::json::value::parse(body);
}

Reply HttpsClient::send(const std::string& method, const std::string& url, const std::string& body,
                        const std::map<std::string, std::string>& headers, const std::string& contentType) const
{
    // The exchange goes before this function returns, and with it every client it made.
    const HttpExchange exchange(HttpExchange::Settings{std::chrono::seconds(60), caFile});
    web::http::http_request request(method);
    for (const auto& h : headers)
        request.headers().add(h.first, h.second);
    // A POST or PATCH always carries a body with its content type, even an empty one; other
    // methods send one only when given.
    if (!body.empty() || method == "POST" || method == "PATCH")
        request.set_body(body, contentType);
    const auto response = exchange.send(url, request, pplx::cancellation_token::none()).get();
    Reply reply;
    reply.status = response.status_code();
    reply.contentType = response.headers().content_type();
    // Read as raw bytes, so a binary body is kept exactly as sent.
    const auto bytes = response.extract_vector().get();
    reply.body.assign(bytes.begin(), bytes.end());
    return reply;
}

HttpRequest request(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& authorization)
{
    HttpRequest r;
    r.method = method;
    // Example: "/files?guid=x" gives path "/files" and query "guid=x"; with no '?', substr(0,
    // npos) keeps the whole path and the query stays empty.
    const auto q = path.find('?');
    r.path = path.substr(0, q);
    r.query = q == std::string::npos ? std::string() : path.substr(q + 1);
    r.body = body;
    // An empty authorization adds no header at all.
    if (!authorization.empty())
        r.headers["authorization"] = authorization;
    return r;
}
} // namespace KeyServerTest
