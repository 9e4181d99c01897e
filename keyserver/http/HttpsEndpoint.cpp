/*
 * Listens on one address for a site, accepts TLS connections, and keeps a table of live
 * connections under a mutex, pausing acceptance at maxConnections and resuming when one ends.
 * Connections call back into answer and refuse, which ask the RequestHandler for a response, apply
 * the password budget to requests that carry a password, and log each request. The expected order
 * is open (which checks the certificate, configures TLS, binds and posts the first accept), then
 * close, then waitUntilClosed, then abort for whatever is left. The acceptor and retry timer are
 * touched only on the endpoint's strand, while the table is shared with connections ending on
 * their own strands.
 */
#include "keyserver/http/HttpsEndpoint.h"

#include "keyserver/http/HttpsConnection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>

#include <algorithm>
#include <fstream>
#include <vector>

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
// TLS 1.2 suites: ECDHE key exchange with AEAD ciphers only (the widely used "intermediate"
// profile without its finite-field DHE suites), so every session has forward secrecy and no
// CBC or SHA-1 construction is left. TLS 1.3 keeps OpenSSL's suites, all of them AEAD.
constexpr const char* tls12Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                     "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

void configureTls(net::ssl::context& ctx, const std::string& certificate, const std::string& key)
{
    // Versions below TLS 1.2 are excluded both by option flags and by the minimum protocol
    // version.
    ctx.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 | net::ssl::context::no_sslv3 |
                    net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    if (SSL_CTX_set_cipher_list(ctx.native_handle(), tls12Ciphers) != 1)
        throw std::runtime_error("cannot set the TLS 1.2 cipher list");
    // The server's order wins, not the client's.
    SSL_CTX_set_options(ctx.native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Loading the chain file or the PEM key throws if either cannot be used.
    ctx.use_certificate_chain_file(certificate);
    ctx.use_private_key_file(key, net::ssl::context::pem);
}

// How long to wait before accepting again after accept() failed (out of descriptors).
constexpr std::chrono::milliseconds acceptRetry{100};
} // namespace

// The handler and the log are held by reference and must outlive the endpoint; a null budget turns
// the password budget off. Nothing is opened or bound here.
HttpsEndpoint::HttpsEndpoint(net::io_context& context, std::string s, const ListenAddress& a, std::string cert,
                             std::string key, const ServerLimits& l, RequestHandler& h, RequestLog& lg,
                             PasswordBudget* b, std::vector<std::string> proxies)
    : site(std::move(s))
    , address(a)
    , certificateFile(std::move(cert))
    , privateKeyFile(std::move(key))
    , limitSettings(l)
    , handler(h)
    , requestLog(lg)
    , budget(b)
    , trustedProxies(std::move(proxies))
    , io(context)
    , tlsContext(net::ssl::context::tls_server)
    , strand(net::make_strand(context))
    , acceptor(strand)
    , retryTimer(strand)
{
}

HttpsEndpoint::~HttpsEndpoint() = default;

void HttpsEndpoint::checkCertificate(const std::string& certificate, const std::string& key)
{
    // Readability is checked first so that a missing file gives a plain message.
    for (const auto& file : {certificate, key})
        if (!std::ifstream(file))
            throw std::runtime_error("cannot read " + file);
    try {
        // A throwaway context with the same settings lets bad files fail before the live context
        // is touched, and also catches a key that does not belong to the certificate.
        net::ssl::context ctx(net::ssl::context::tls_server);
        configureTls(ctx, certificate, key);
        if (SSL_CTX_check_private_key(ctx.native_handle()) != 1)
            throw std::runtime_error("the key does not match the certificate");
    } catch (const std::exception& e) {
        // Every failure is rethrown with both file names.
        throw std::runtime_error("cannot use certificate " + certificate + " with key " + key + ": " + e.what());
    }
}

void HttpsEndpoint::open()
{
    // Requires the endpoint to be owned by a shared_ptr, since the first accept is posted with
    // shared_from_this.
    checkCertificate(certificateFile, privateKeyFile);
    configureTls(tlsContext, certificateFile, privateKeyFile);
    try {
        tcp::resolver resolver(io);
        // A numeric port and a passive lookup; only the first result is used.
        const auto found = resolver.resolve(address.host, std::to_string(address.port),
                                            tcp::resolver::numeric_service | tcp::resolver::passive);
        if (found.empty())
            throw std::runtime_error("no address");
        const tcp::endpoint where = found.begin()->endpoint();
        acceptor.open(where.protocol());
        // Allows binding again to an address whose previous socket is still in TIME_WAIT.
        acceptor.set_option(net::socket_base::reuse_address(true));
        acceptor.bind(where);
        acceptor.listen(net::socket_base::max_listen_connections);
    } catch (const std::exception& e) {
        boost::system::error_code ignored;
        // On any failure the acceptor is left closed before the error is passed on.
        acceptor.close(ignored);
        throw std::runtime_error("cannot listen on " + address.text() + ": " + e.what());
    }
    // Posted because the acceptor is used only on the endpoint's strand.
    net::post(strand, [self = shared_from_this()] { self->accept(); });
}

// Runs on the strand.
void HttpsEndpoint::accept()
{
    // The acceptor is closed by close(), which ends the accept loop.
    if (!acceptor.is_open())
        return;
    // Each accepted socket gets a strand of its own, which becomes its connection's executor.
    acceptor.async_accept(net::make_strand(io),
                          [self = shared_from_this()](const boost::system::error_code& error, tcp::socket socket) {
                              self->onAccept(error, std::move(socket));
                          });
}

// Runs on the strand.
void HttpsEndpoint::onAccept(const boost::system::error_code& error, tcp::socket socket)
{
    if (error) {
        // operation_aborted comes from close(); any other error is retried after acceptRetry, and
        // a timer cancelled by close() reports an error and does not retry.
        if (error == net::error::operation_aborted || !acceptor.is_open())
            return;
        // Out of descriptors or memory: the connection stays in the backlog; try again shortly.
        retryTimer.expires_after(acceptRetry);
        retryTimer.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
            if (!e)
                self->accept();
        });
        return;
    }
    std::shared_ptr<HttpsConnection> connection;
    bool more = true;
    try {
        // The closing check and the insertion run under the lock that close() takes for its
        // snapshot, so no connection appears in the table after close() has collected them; one
        // accepted after that is never created and its socket is dropped.
        std::lock_guard<std::mutex> lock(mutex);
        if (closing)
            return;
        connection = std::make_shared<HttpsConnection>(std::move(socket), shared_from_this());
        // The table holds weak references keyed by address, so it never keeps a connection alive.
        connections.emplace(connection.get(), connection);
        // At the limit no further accept is started. With maxConnections 100, the 100th insertion
        // makes the size 100, `more` false and `paused` true, and further clients wait in the
        // backlog until connectionEnded resumes.
        more = connections.size() < limitSettings.maxConnections;
        paused = !more;
    } catch (const std::exception&) {
        // Out of memory: this client is dropped, the site goes on accepting.
        connection.reset();
    }
    // Started outside the lock.
    if (connection)
        connection->start();
    if (more)
        accept();
}

// Called from a connection's destructor on that connection's strand.
void HttpsEndpoint::connectionEnded(const HttpsConnection* connection)
{
    bool resume = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        connections.erase(connection);
        // Accepting resumes only if it was paused by the limit and the endpoint is not closing.
        if (paused && !closing && connections.size() < limitSettings.maxConnections) {
            paused = false;
            resume = true;
        }
    }
    // Wakes waitUntilClosed to check whether the table is now empty.
    ended.notify_all();
    if (resume)
        net::post(strand, [self = shared_from_this()] { self->accept(); });
}

bool HttpsEndpoint::trustsProxy(const std::string& peer) const
{
    // An exact text match, so an entry matches only when written the way
    // ProxyProtocol::canonicalText writes the peer.
    return std::find(trustedProxies.begin(), trustedProxies.end(), peer) != trustedProxies.end();
}

void HttpsEndpoint::logProxyFailure(const std::string& peer)
{
    requestLog.event(site + " connection from balancer " + peer + " without a valid PROXY header; closed");
}

bool HttpsEndpoint::stopping() const
{
    // Under the mutex because connections on other strands call this.
    std::lock_guard<std::mutex> lock(mutex);
    return closing;
}

void HttpsEndpoint::close()
{
    // Connections already being destroyed fail lock() and are skipped; they are stopped outside
    // the lock.
    std::vector<std::shared_ptr<HttpsConnection>> open;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
        for (const auto& c : connections)
            if (auto connection = c.second.lock())
                open.push_back(std::move(connection));
    }
    // The acceptor and timer are closed on the strand they belong to.
    net::post(strand, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->acceptor.close(ignored);
        self->retryTimer.cancel();
    });
    // Idle connections end at once, others after the response in progress.
    for (const auto& connection : open)
        connection->stop();
}

bool HttpsEndpoint::waitUntilClosed(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(mutex);
    // True once the table is empty, false if the deadline passes first; the condition is checked
    // again on each notify.
    return ended.wait_until(lock, deadline, [this] { return connections.empty(); });
}

void HttpsEndpoint::abort()
{
    // Unlike close, this does not set `closing`; it only closes every connection live at the
    // moment.
    std::vector<std::shared_ptr<HttpsConnection>> open;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& c : connections)
            if (auto connection = c.second.lock())
                open.push_back(std::move(connection));
    }
    for (const auto& connection : open)
        connection->abort();
}

HttpResponse HttpsEndpoint::answer(const HttpRequest& request, const std::string& clientAddress)
{
    const auto started = std::chrono::steady_clock::now();
    HttpResponse response;
    std::optional<std::string> account;
    try {
        // An account means the request is a password attempt; if the handler throws, the attempt
        // is still budgeted under an empty login.
        account = handler.passwordAccount(request);
    } catch (...) {
        account = std::string();
    }
    if (account && budget) {
        auto ticket = budget->admit(clientAddress, *account);
        if (ticket) {
            response = handler.respond(request);
            // Only a status below 400 marks the ticket as succeeded.
            if (response.status < 400)
                ticket.succeeded();
        } else {
            // Retry-After carries the same number of seconds as the message, and a plain-text 429
            // is used if the handler cannot build its refusal.
            const std::string wait = std::to_string(ticket.retryAfter());
            try {
                response =
                    handler.refusal(request, 429, "Too many password attempts; please try again in " + wait + " s");
            } catch (...) {
                response.status = 429;
                response.contentType = "text/plain";
                response.body = "Too many password attempts";
            }
            response.headers["Retry-After"] = wait;
        }
    } else {
        response = handler.respond(request);
    }
    log(request, response.status, started);
    return response;
}

HttpResponse HttpsEndpoint::refuse(const HttpRequest& request, int status)
{
    const auto started = std::chrono::steady_clock::now();
    HttpResponse response;
    try {
        // 413 goes through respond with the too-large flag so the route can shape its own answer;
        // 431 states the limit in whole KiB (integer division: 16384 gives 16, 20000 gives 19).
        if (status == 413)
            response = handler.respond(request, /*bodyTooLarge=*/true);
        else if (status == 431)
            response = handler.refusal(request, 431,
                                       "The request header is larger than " +
                                           std::to_string(limitSettings.headerLimit / 1024) + " KiB");
        else if (status == 501)
            response = handler.refusal(request, 501, "Only the \"chunked\" transfer coding is supported");
        else
            response = handler.refusal(request, status, "Malformed request");
    } catch (...) {
        // Any handler exception still yields the original status, as plain text.
        response.status = status;
        response.contentType = "text/plain";
        response.body = "Request refused";
    }
    log(request, response.status, started);
    return response;
}

void HttpsEndpoint::log(const HttpRequest& request, int status, std::chrono::steady_clock::time_point started)
{
    // Measured from when the caller started until now, so it covers building the response but not
    // writing it.
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    requestLog.request(site, request.method, request.path, status, ms);
}
