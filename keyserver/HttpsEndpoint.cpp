/*
 * Serves one site over HTTPS with a cpprestsdk listener. open validates the certificate and key,
 * then starts the listener with a TLS callback that accepts only TLS 1.2 or newer. serve copies
 * each request into an HttpRequest, reads the body asynchronously, and hands it to the
 * RequestHandler. It turns the HttpResponse back into a reply, streaming the file when one is
 * named, and logs one line with the elapsed milliseconds.
 */
#include "keyserver/HttpsEndpoint.h"

#include <boost/asio/ssl.hpp>
#include <cpprest/filestream.h>

#include <cctype>
#include <chrono>
#include <fstream>

using web::http::http_request;
using web::http::http_response;

namespace
{
void configureTls(boost::asio::ssl::context& ctx, const std::string& certificate, const std::string& key)
{
    // SSLv2, SSLv3, TLS 1.0 and TLS 1.1 are disabled, leaving TLS 1.2 and newer.
    ctx.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                    boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                    boost::asio::ssl::context::no_tlsv1_1);
    ctx.use_certificate_chain_file(certificate);
    ctx.use_private_key_file(key, boost::asio::ssl::context::pem);
}

std::string lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}

HttpsEndpoint::HttpsEndpoint(std::string s, const ListenAddress& a, std::string cert, std::string key,
                             RequestHandler& h, RequestLog& l)
    : site(std::move(s)), address(a), certificateFile(std::move(cert)), privateKeyFile(std::move(key)), handler(h), log(l)
{
}

HttpsEndpoint::~HttpsEndpoint()
{
    close();
}

void HttpsEndpoint::checkCertificate(const std::string& certificate, const std::string& key)
{
    // Opening each file first gives a plain "cannot read" message before OpenSSL's errors.
    for (const auto& file : {certificate, key})
        if (!std::ifstream(file))
            throw std::runtime_error("cannot read " + file);
    try {
        boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_server);
        configureTls(ctx, certificate, key);
        // SSL_CTX_check_private_key returns 1 only when the key belongs to the loaded certificate.
        if (SSL_CTX_check_private_key(ctx.native_handle()) != 1)
            throw std::runtime_error("the key does not match the certificate");
    } catch (const std::exception& e) {
        // Every failure, including the mismatch above, is rethrown with both file names.
        throw std::runtime_error("cannot use certificate " + certificate + " with key " + key + ": " + e.what());
    }
}

void HttpsEndpoint::open()
{
    checkCertificate(certificateFile, privateKeyFile);
    web::http::experimental::listener::http_listener_config config;
    // The lambda holds copies of the file names, and the listener runs it to configure each TLS
    // context it creates.
    const std::string cert = certificateFile;
    const std::string key = privateKeyFile;
    config.set_ssl_context_callback([cert, key](boost::asio::ssl::context& ctx) { configureTls(ctx, cert, key); });
    listener = std::make_unique<web::http::experimental::listener::http_listener>(web::uri(address.httpsUrl()), config);
    // Every method and path goes to serve.
    listener->support([this](http_request request) { serve(std::move(request)); });
    try {
        listener->open().wait();
    } catch (const std::exception& e) {
        // Dropping the listener makes a later close(), including the destructor's, a no-op.
        listener.reset();
        throw std::runtime_error("cannot listen on " + address.text() + ": " + e.what());
    }
}

void HttpsEndpoint::close()
{
    if (!listener)
        return;
    // Close errors are swallowed because close() also runs from the destructor.
    try {
        listener->close().wait();
    } catch (...) {
    }
    listener.reset();
}

void HttpsEndpoint::serve(http_request request)
{
    const auto started = std::chrono::steady_clock::now();
    auto exchange = std::make_shared<HttpRequest>();
    exchange->method = request.method();
    try {
        // Malformed percent-encoding makes decode throw; the raw path is used instead.
        exchange->path = web::uri::decode(request.relative_uri().path());
    } catch (...) {
        exchange->path = request.relative_uri().path();
    }
    exchange->query = request.relative_uri().query();
    for (const auto& h : request.headers())
        exchange->headers[lower(h.first)] = h.second;

    // finish holds the request and the shared exchange by value, so both outlive serve while the
    // body is read asynchronously.
    const auto finish = [this, started, exchange, request](HttpResponse r) {
        http_response reply(static_cast<web::http::status_code>(r.status));
        if (!r.filePath.empty()) {
            try {
                std::ifstream probe(r.filePath, std::ios::binary | std::ios::ate);
                const auto size = static_cast<std::size_t>(probe.tellg());
                // A HEAD reply carries only the type and length, with no body.
                if (exchange->method == "HEAD") {
                    reply.headers().set_content_type(r.contentType);
                    reply.headers().set_content_length(size);
                } else {
                    // Opening the stream may throw; the catch then replaces the reply with a 500
                    // JSON error.
                    auto stream = concurrency::streams::file_stream<uint8_t>::open_istream(r.filePath).get();
                    reply.set_body(stream, size, r.contentType);
                }
            } catch (const std::exception&) {
                r.status = 500;
                // A fresh reply discards any headers already set on the failed one.
                reply = http_response(500);
                reply.set_body(std::string("{\"status\": \"error\", \"error\": {\"text\": \"cannot read the file\"}}"),
                               "application/json");
            }
        } else {
            reply.set_body(std::move(r.body), r.contentType);
        }
        // The logged time covers body reading and the handler, not the sending of the reply.
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        log.request(site, exchange->method, exchange->path, r.status, ms);
        // Errors while sending, such as a vanished client, are swallowed.
        request.reply(reply).then([](pplx::task<void> t) {
            try {
                t.get();
            } catch (...) {
            }
        });
    };

    // An oversized declared Content-Length reaches the handler with bodyTooLarge set, without the
    // body being read.
    if (request.headers().content_length() > RequestHandler::maxBodySize) {
        finish(handler.respond(*exchange, /*bodyTooLarge=*/true));
        return;
    }
    request.extract_vector().then([this, exchange, finish](pplx::task<std::vector<unsigned char>> body) mutable {
        try {
            const auto bytes = body.get();
            exchange->body.assign(bytes.begin(), bytes.end());
        } catch (...) {
            // A body that cannot be read is answered with 400 without calling the handler.
            HttpResponse bad = HttpResponse::error(400, "The request body could not be read");
            finish(bad);
            return;
        }
        finish(handler.respond(*exchange));
    });
}
