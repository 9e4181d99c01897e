/*
 * Serves scripted HTTPS replies from a listener on a loopback port, using the certificate and key
 * under tests/api/data. Each incoming request is converted to a Request, recorded under the mutex,
 * and matched against routes keyed by method and path. The route's handler is then called outside
 * the lock. SilentServer binds and listens on a loopback port but never accepts or answers.
 */
#include "tests/api/HttpsStub.h"

#include "api/TlsRuntime.h"

#include <cpprest/http_listener.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

using namespace web::http;
using namespace web::http::experimental::listener;

namespace {

// Binding to port 0 makes the kernel pick a free port, and getsockname reads it back. The socket
// is returned still open and the caller owns it. On a bind failure the socket is closed before
// throwing.
int bindLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

std::string dataFile(const char* name)
{
    return std::string(VELMORA_SOURCE_DIR) + "/tests/api/data/" + name;
}

} // namespace

// Closing the socket releases the port. Another process may take it before it is reused, which is
// why the constructor retries.
int freeLoopbackPort()
{
    int port = 0;
    ::close(bindLoopback(port));
    return port;
}

HttpsStub::HttpsStub()
{
    // The listener's connections end on cpprestsdk's pool threads, possibly as the process
    // exits: OpenSSL must not clean up underneath them.
    TlsRuntime::keepUntilExit();
    http_listener_config config;
    const std::string certificate = dataFile("stub-server.pem");
    const std::string key = dataFile("stub-server.key");
    // The callback captures the paths by value because it runs at connection time, after these
    // locals are gone.
    config.set_ssl_context_callback([certificate, key](boost::asio::ssl::context& context) {
        context.use_certificate_chain_file(certificate);
        context.use_private_key_file(key, boost::asio::ssl::context::pem);
    });
    // Up to six attempts are made, each with a new port and listener. A failure on attempt 5 is
    // rethrown.
    for (int attempt = 0;; ++attempt) {
        port = freeLoopbackPort();
        listener = std::make_unique<http_listener>(utility::conversions::to_string_t(baseUrl()), config);
        listener->support([this](http_request message) {
            Request request;
            request.method = message.method();
            request.path = message.relative_uri().to_string();
            if (message.headers().has(header_names::authorization))
                request.authorization = message.headers()[header_names::authorization];
            request.contentType = message.headers().content_type();
            // A body that cannot be read as UTF-8 leaves the body empty, and the request is still
            // dispatched.
            try {
                request.body = message.extract_utf8string(true).get();
            } catch (...) {
            }
            const Reply reply = dispatch(request);
            http_response response(static_cast<status_code>(reply.status));
            response.set_body(reply.body, reply.contentType);
            // Waits until the reply is sent before the handler returns.
            message.reply(response).wait();
        });
        try {
            listener->open().wait();
            return;
        } catch (...) {
            if (attempt == 5)
                throw;
        }
    }
}

HttpsStub::~HttpsStub()
{
    // Close errors are swallowed so the destructor never throws.
    try {
        listener->close().wait();
    } catch (...) {
    }
}

std::string HttpsStub::baseUrl() const
{
    return "https://127.0.0.1:" + std::to_string(port) + "/";
}

std::string HttpsStub::caFile()
{
    return dataFile("stub-ca.pem");
}

void HttpsStub::on(const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex);
    routes[{method, path}] = std::move(handler);
}

void HttpsStub::on(const std::string& method, const std::string& path, Reply reply)
{
    on(method, path, [reply](const Request&) { return reply; });
}

// The handler is copied and called after the lock is released. That lets a handler call on() or
// requests(), which would otherwise deadlock on the non-recursive mutex.
HttpsStub::Reply HttpsStub::dispatch(const Request& request)
{
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back(request);
        auto route = routes.find({request.method, request.path});
        if (route == routes.end()) {
            // Falls back to matching the path without its query. For example, "/users?x=1" matches
            // a route registered as "/users".
            const std::string withoutQuery = request.path.substr(0, request.path.find('?'));
            route = routes.find({request.method, withoutQuery});
        }
        if (route == routes.end())
            return Reply{404, R"({"status": "error", "error": {"text": "no such route"}})"};
        handler = route->second;
    }
    return handler(request);
}

std::vector<HttpsStub::Request> HttpsStub::requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

std::vector<HttpsStub::Request> HttpsStub::requestsTo(const std::string& method, const std::string& path) const
{
    std::vector<Request> matching;
    // Compares the full path, including any query, unlike dispatch's fallback.
    for (const auto& request : requests())
        if (request.method == method && request.path == path)
            matching.push_back(request);
    return matching;
}

void HttpsStub::clearRequests()
{
    std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
}

SilentServer::SilentServer()
{
    socketFd = bindLoopback(port);
    ::listen(socketFd, 16);
}

SilentServer::~SilentServer()
{
    ::close(socketFd);
}

std::string SilentServer::baseUrl() const
{
    return "https://127.0.0.1:" + std::to_string(port) + "/";
}
