/*
 * Serves one client connection as a chain of asynchronous steps, each started from the completion
 * handler of the one before and each holding the connection alive through shared_from_this. Once
 * started, a trusted balancer's PROXY header is read if one is expected, then the TLS handshake
 * runs, then a loop waits for a request, reads its header, checks its transfer coding, reads its
 * body at a minimum rate, hands it to the endpoint's answer and writes the response. After that it
 * either waits for the next request or lingers and closes. `state` tells stop whether to cancel at
 * once, and parse failures become 431, 413 or 400 refusals through the endpoint that always end
 * the connection. When the last handler lets go, the destructor tells the endpoint.
 */
#include "keyserver/http/HttpsConnection.h"

#include "keyserver/http/HttpsEndpoint.h"
#include "keyserver/http/ProxyProtocol.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cpprest/base_uri.h>

#include <algorithm>
#include <string>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
// After an answer that ends the connection, what the client still sends is read and dropped
// for a moment, so that closing does not reset the connection before the answer is read.
constexpr std::chrono::seconds lingerTime{2};
// Once more than this many bytes (2 MiB) have been drained, the connection closes without waiting
// for the linger deadline.
constexpr std::size_t lingerBytes = 2 * 1024 * 1024;

// The key of a client in the password budget: the IPv4 address, or the /64 of an IPv6 one.
std::string addressKey(const net::ip::address& address)
{
    // An IPv4-mapped address (::ffff:a.b.c.d) yields the plain IPv4 text, so a client has the same
    // key on a dual-stack socket as on an IPv4 one.
    if (address.is_v6()) {
        const auto v6 = address.to_v6();
        if (v6.is_v4_mapped())
            return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
        // Zeroing the last 8 bytes keeps the /64 prefix: 2001:db8:1:2:aaaa:bbbb:cccc:dddd becomes
        // "2001:db8:1:2::/64", so every address in that network shares one budget.
        auto bytes = v6.to_bytes();
        std::fill(bytes.begin() + 8, bytes.end(), 0);
        return net::ip::address_v6(bytes).to_string() + "/64";
    }
    return address.to_string();
}

// Splits the target at the first "?"; the path is percent-decoded, and if decoding throws the raw
// path is kept rather than refusing the request.
HttpRequest toRequest(http::request<http::string_body>& message)
{
    HttpRequest r;
    r.method = std::string(message.method_string());
    const std::string target(message.target());
    const auto question = target.find('?');
    const std::string path = target.substr(0, question);
    if (question != std::string::npos)
        r.query = target.substr(question + 1);
    try {
        r.path = web::uri::decode(path);
    } catch (...) {
        r.path = path;
    }
    // Names are lower-cased and repeated fields joined in order with ", ": "Accept: a" and
    // "accept: b" give headers["accept"] == "a, b".
    for (const auto& field : message) {
        const std::string name = HttpRequest::lowerCase(std::string(field.name_string()));
        auto& value = r.headers[name];
        value += value.empty() ? std::string(field.value()) : ", " + std::string(field.value());
    }
    // The body is moved out, so `message` is left without it.
    r.body = std::move(message.body());
    return r;
}

// Only a lone "chunked" is a transfer coding this server reads. With any other coding the
// parser would take the body as empty and read what follows as a request of its own, so
// such a request is refused: 400 when "chunked" is stacked with other codings or repeated,
// 501 for codings it does not know. 0: no coding or a lone "chunked".
int transferCodingRefusal(const http::fields& fields)
{
    std::vector<std::string> codings;
    const auto range = fields.equal_range(http::field::transfer_encoding);
    if (range.first == range.second)
        return 0;
    // Each field is split on commas and each element trimmed of spaces and tabs and lower-cased;
    // an empty element is kept as "", so "chunked," gives two codings.
    for (auto it = range.first; it != range.second; ++it) {
        std::string list(it->value());
        std::size_t start = 0;
        while (start <= list.size()) {
            const auto end = std::min(list.find(',', start), list.size());
            const auto first = list.find_first_not_of(" \t", start);
            const auto last = list.find_last_not_of(" \t", end - 1);
            codings.push_back(first < end && last != std::string::npos && last >= first
                                  ? HttpRequest::lowerCase(list.substr(first, last - first + 1))
                                  : std::string());
            start = end + 1;
        }
    }
    // Worked cases: "Chunked" gives 0; "gzip, chunked" or "chunked" in two fields gives 400;
    // "gzip" alone or an empty field value gives 501.
    if (codings.size() == 1 && codings[0] == "chunked")
        return 0;
    return std::find(codings.begin(), codings.end(), "chunked") != codings.end() ? 400 : 501;
}

bool isHttpError(const boost::system::error_code& error)
{
    // Any code from Beast's HTTP error category counts as a fault in the client's message, as
    // opposed to network or TLS errors.
    return error.category() == http::make_error_code(http::error::bad_target).category();
}

// The status is taken from `response`, overriding whatever the message was built with; the
// response's own fields are set after the security fields, so a handler field of the same name
// replaces one of them.
template <class Message> void decorate(Message& message, const HttpResponse& response, bool keepAlive)
{
    message.result(static_cast<unsigned>(response.status));
    message.set(http::field::content_type, response.contentType);
    for (const auto& h : HttpResponse::securityHeaders())
        message.set(h.first, h.second);
    for (const auto& h : response.headers)
        message.set(h.first, h.second);
    // Sets or clears the Connection field as the message's HTTP version needs.
    message.keep_alive(keepAlive);
}
} // namespace

HttpsConnection::HttpsConnection(tcp::socket socket, std::shared_ptr<HttpsEndpoint> e)
    : endpoint(std::move(e))
    , stream(std::move(socket), endpoint->tls())
{
    // The remote address is read once; when that fails (the client already gone) `peer` stays
    // empty and all such connections share the budget key "unknown".
    auto& raw = beast::get_lowest_layer(stream).socket();
    boost::system::error_code ec;
    const auto remote = raw.remote_endpoint(ec);
    if (!ec) {
        peer = ProxyProtocol::canonicalText(remote.address());
        clientAddress = addressKey(remote.address());
    } else {
        clientAddress = "unknown";
    }
    boost::system::error_code ignored;
    // Disables Nagle's delay so small responses go out at once; a failure here is ignored.
    raw.set_option(tcp::no_delay(true), ignored);
}

HttpsConnection::~HttpsConnection()
{
    // Runs when the last handler holding the connection has finished; the endpoint drops it from
    // its table and may resume accepting.
    endpoint->connectionEnded(this);
}

void HttpsConnection::start()
{
    // Posted so that all work starts on the connection's own executor. The handshake deadline
    // armed here is not re-armed by readProxyHeader or handshake, so it covers the PROXY header
    // and the TLS handshake together.
    net::post(stream.get_executor(), [self = shared_from_this()] {
        beast::get_lowest_layer(self->stream).expires_after(self->endpoint->limits().handshakeTimeout);
        if (self->endpoint->trustsProxy(self->peer))
            return self->readProxyHeader();
        self->handshake();
    });
}

// A trusted balancer's connection starts with the PROXY header, read to its exact end (the
// TLS handshake follows on the same bytes) within the handshake's deadline. Without a valid
// header the connection is closed: the client it stands for is unknown.
void HttpsConnection::readProxyHeader()
{
    // Reads exactly the fixed part on the raw socket, below TLS; its length field says how many
    // bytes follow, and reading exactly that many leaves the first TLS byte unread for the
    // handshake.
    proxyHeader.resize(ProxyProtocol::fixedSize);
    net::async_read(beast::get_lowest_layer(stream), net::buffer(proxyHeader),
                    [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                        if (error)
                            return self->closeNow();
                        const auto rest = ProxyProtocol::restSize(self->proxyHeader.data());
                        if (!rest)
                            return self->proxyFailed();
                        self->proxyHeader.resize(ProxyProtocol::fixedSize + *rest);
                        net::async_read(beast::get_lowest_layer(self->stream),
                                        net::buffer(self->proxyHeader.data() + ProxyProtocol::fixedSize, *rest),
                                        [self](const boost::system::error_code& e, std::size_t) {
                                            if (e)
                                                return self->closeNow();
                                            self->onProxyHeader();
                                        });
                    });
}

void HttpsConnection::onProxyHeader()
{
    // The parser gets the fixed part and the variable part separately.
    const auto source = ProxyProtocol::parse(proxyHeader.data(), proxyHeader.data() + ProxyProtocol::fixedSize,
                                             proxyHeader.size() - ProxyProtocol::fixedSize);
    if (!source)
        return proxyFailed();
    // A LOCAL header carries no client, so the key from the balancer's own address stays.
    if (!source->local)
        clientAddress = addressKey(source->address);
    // Frees the header buffer, which is not needed again.
    proxyHeader = {};
    handshake();
}

void HttpsConnection::proxyFailed()
{
    endpoint->logProxyFailure(peer);
    closeNow();
}

void HttpsConnection::handshake()
{
    stream.async_handshake(net::ssl::stream_base::server,
                           [self = shared_from_this()](const boost::system::error_code& error) {
                               if (error)
                                   return self->closeNow();
                               // The first request gets the header timeout rather than the longer
                               // idle one between requests.
                               self->awaitRequest(self->endpoint->limits().headerTimeout);
                           });
}

void HttpsConnection::stop()
{
    net::post(stream.get_executor(), [self = shared_from_this()] {
        self->stopRequested = true;
        // Only a connection waiting for the handshake or a request is cut off here: cancelling
        // makes that read fail and close. A request being read or answered finishes, and ending()
        // then makes the write handler linger instead of keeping the connection alive.
        if (self->state == State::Handshake || self->state == State::Idle)
            beast::get_lowest_layer(self->stream).cancel();
    });
}

void HttpsConnection::abort()
{
    // Closing fails every pending operation, and their handlers end without starting another.
    net::post(stream.get_executor(), [self = shared_from_this()] { self->closeNow(); });
}

bool HttpsConnection::ending() const
{
    // True when this connection was told to stop or the whole endpoint is closing; the latter
    // takes the endpoint's mutex.
    return stopRequested || endpoint->stopping();
}

// The grace period plus the time the bytes take at the minimum rate. With bodyTimeout 10 s and
// minimumRate 1000 B/s, 50,000 bytes give 10 + 50 = 60 s.
std::chrono::steady_clock::duration HttpsConnection::atMinimumRate(std::size_t bytes) const
{
    const auto& limits = endpoint->limits();
    return limits.bodyTimeout +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(limits.minimumRate)));
}

void HttpsConnection::readHeader()
{
    state = State::Header;
    const auto& limits = endpoint->limits();
    // A fresh parser for each request, with both limits set before any byte is parsed so an
    // oversized header or body fails while being read.
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(limits.headerLimit));
    parser->body_limit(limits.bodyLimit);
    // One deadline for the whole header, not per read.
    beast::get_lowest_layer(stream).expires_after(limits.headerTimeout);
    http::async_read_header(
        stream, buffer, *parser,
        [self = shared_from_this()](const boost::system::error_code& error, std::size_t) { self->onHeader(error); });
}

void HttpsConnection::onHeader(const boost::system::error_code& error)
{
    if (error)
        return fail(error);
    // Checked before any body byte is read, since with a coding the parser does not handle it
    // would misframe the body.
    if (const int status = transferCodingRefusal(parser->get()))
        return refuse(status);
    // A request without a body is already complete after its header.
    if (parser->is_done())
        return process();
    state = State::Body;
    // The body's rate deadline counts from here, the end of the header.
    bodyStarted = std::chrono::steady_clock::now();
    bodyBytes = 0;
    if (beast::iequals(parser->get()[http::field::expect], "100-continue")) {
        // The interim 100 response is captured in the handler so it lives until written; it gets
        // the body timeout as its deadline.
        auto interim =
            std::make_shared<http::response<http::empty_body>>(http::status::continue_, parser->get().version());
        beast::get_lowest_layer(stream).expires_after(endpoint->limits().bodyTimeout);
        http::async_write(stream, *interim,
                          [self = shared_from_this(), interim](const boost::system::error_code& e, std::size_t) {
                              if (e)
                                  return self->closeNow();
                              self->readBody();
                          });
        return;
    }
    readBody();
}

// The body must keep up an average of limits.minimumRate bytes per second after a grace of
// limits.bodyTimeout: a client that drips it is cut off.
void HttpsConnection::readBody()
{
    // The deadline is absolute from bodyStarted and grows with what has arrived: with the numbers
    // above, after 20,000 bytes it is bodyStarted + 30 s, while a client that sends nothing gets
    // only the 10 s grace.
    beast::get_lowest_layer(stream).expires_at(bodyStarted + atMinimumRate(bodyBytes));
    http::async_read_some(stream, buffer, *parser,
                          [self = shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
                              self->onBody(error, bytes);
                          });
}

void HttpsConnection::onBody(const boost::system::error_code& error, std::size_t bytes)
{
    bodyBytes += bytes;
    if (error)
        return fail(error);
    if (parser->is_done())
        return process();
    readBody();
}

void HttpsConnection::fail(const boost::system::error_code& error)
{
    int status = 0;
    // The parser's limit errors become 431 and 413; other HTTP errors become 400, except
    // end_of_stream and partial_message, where the client closed the connection and there is no
    // one to answer.
    if (error == http::error::header_limit)
        status = 431;
    else if (error == http::error::body_limit)
        status = 413;
    else if (isHttpError(error) && error != http::error::end_of_stream && error != http::error::partial_message)
        status = 400;
    if (!status) // timeouts, a closed or reset connection, a stop
        return closeNow();
    refuse(status);
}

void HttpsConnection::refuse(int status)
{
    state = State::Busy;
    HttpRequest request;
    // The parser may hold part of a request; its method and path (without the query) go to the
    // log, and version 0, meaning none was parsed, is answered as HTTP/1.1.
    if (parser) {
        // What the parser took in of the request line, for the log.
        request.method = std::string(parser->get().method_string());
        const std::string target(parser->get().target());
        request.path = target.substr(0, target.find('?'));
        version = parser->get().version() ? parser->get().version() : 11;
    }
    // A refusal always carries a body, even for HEAD, and keepAlive false makes write linger and
    // close afterwards.
    headRequest = false;
    send(endpoint->refuse(request, status), false);
}

void HttpsConnection::process()
{
    state = State::Busy;
    // The message is moved out and the parser freed; the next request gets a new one in
    // readHeader.
    auto message = parser->release();
    parser.reset();
    // The method and version are kept in members because send builds the response from them.
    headRequest = message.method() == http::verb::head;
    version = message.version();
    // Keep-alive needs the client to ask for it (the default in HTTP/1.1, explicit in 1.0) and no
    // stop in progress.
    const bool keepAlive = message.keep_alive() && !ending();
    const HttpRequest request = toRequest(message);
    send(endpoint->answer(request, clientAddress), keepAlive);
}

void HttpsConnection::send(HttpResponse response, bool keepAlive)
{
    // The file is opened for sequential reading; its size sets Content-Length, including for HEAD,
    // where the headers match a GET but no body is sent.
    if (!response.filePath.empty()) {
        boost::system::error_code ec;
        http::file_body::value_type file;
        file.open(response.filePath.c_str(), beast::file_mode::scan, ec);
        if (!ec) {
            const auto size = static_cast<std::size_t>(file.size());
            if (headRequest) {
                // The status passed here is replaced by decorate with the response's own status.
                auto message = std::make_shared<http::response<http::empty_body>>(http::status::ok, version);
                decorate(*message, response, keepAlive);
                message->content_length(size);
                return write(message, 0, keepAlive);
            }
            auto message = std::make_shared<http::response<http::file_body>>(
                std::piecewise_construct, std::make_tuple(std::move(file)), std::make_tuple(http::status::ok, version));
            decorate(*message, response, keepAlive);
            message->prepare_payload();
            return write(message, size, keepAlive);
        }
        // A file that cannot be opened is answered with a 500 JSON error through the plain body
        // path below.
        response = HttpResponse::error(500, "cannot read the file");
    }
    if (headRequest) {
        auto message = std::make_shared<http::response<http::empty_body>>(http::status::ok, version);
        decorate(*message, response, keepAlive);
        // A HEAD answer announces the body's length without sending the body.
        message->content_length(response.body.size());
        return write(message, 0, keepAlive);
    }
    const std::size_t size = response.body.size();
    auto message = std::make_shared<http::response<http::string_body>>(http::status::ok, version);
    decorate(*message, response, keepAlive);
    message->body() = std::move(response.body);
    // Sets Content-Length from the body.
    message->prepare_payload();
    write(message, size, keepAlive);
}

template <class Message>
void HttpsConnection::write(std::shared_ptr<Message> message, std::size_t bodySize, bool keepAlive)
{
    // The write deadline is the grace period plus the body size at the minimum rate, so a client
    // that reads slowly is cut off too; HEAD passes 0 and gets only the grace.
    beast::get_lowest_layer(stream).expires_after(atMinimumRate(bodySize));
    http::async_write(
        stream, *message,
        [self = shared_from_this(), message, keepAlive](const boost::system::error_code& error, std::size_t) {
            if (error)
                return self->closeNow();
            // A new stop between the request and the end of the write still prevents keep-alive.
            if (keepAlive && !self->ending())
                return self->awaitRequest(self->endpoint->limits().idleTimeout);
            self->linger();
        });
}

// Before a request: it may already be buffered (pipelining); otherwise wait at most
// `timeout` for its first byte (the idle timeout between requests), then give the header
// its own timeout. A stop ends a connection in this state at once.
void HttpsConnection::awaitRequest(std::chrono::seconds timeout)
{
    state = State::Idle;
    // A stop requested during the answer ends the connection here instead of waiting for another
    // request.
    if (ending())
        return linger();
    // Bytes left over from the last read (a pipelined request) are parsed at once, without
    // waiting.
    if (buffer.size() > 0)
        return readHeader();
    beast::get_lowest_layer(stream).expires_after(timeout);
    // Waits for at least one byte under the idle timeout, so idle time does not count against the
    // header timeout that readHeader then arms.
    stream.async_read_some(buffer.prepare(4096),
                           [self = shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
                               // Commits before checking the error; on failure `bytes` is 0.
                               self->buffer.commit(bytes);
                               if (error)
                                   return self->closeNow();
                               self->readHeader();
                           });
}

// Half-closes the sending side so the client sees the end of the answer, then reads and drops its
// input until the deadline, an error or end of stream, or lingerBytes; a failed shutdown closes at
// once.
void HttpsConnection::linger()
{
    state = State::Closing;
    boost::system::error_code ec;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec)
        return closeNow();
    // The drain buffer is allocated only for connections that reach this point.
    scratch = std::make_unique<std::array<char, 8192>>();
    drained = 0;
    lingerDeadline = std::chrono::steady_clock::now() + lingerTime;
    drain();
}

void HttpsConnection::drain()
{
    auto& lowest = beast::get_lowest_layer(stream);
    // Reads the raw socket below TLS, so the dropped bytes are never decrypted; the deadline is
    // fixed, so however many reads happen, lingering lasts at most lingerTime.
    lowest.expires_at(lingerDeadline);
    lowest.async_read_some(net::buffer(*scratch),
                           [self = shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
                               self->drained += bytes;
                               if (error || self->drained > lingerBytes)
                                   return self->closeNow();
                               self->drain();
                           });
}

void HttpsConnection::closeNow()
{
    // Errors are ignored because the socket may already be closed; handlers of operations pending
    // at this point complete with errors and call closeNow again.
    state = State::Closing;
    auto& socket = beast::get_lowest_layer(stream).socket();
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}
