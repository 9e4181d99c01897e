#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>

// A client connection to the key server that writes exactly the bytes a test gives it (a
// stalled header, a dripped body, a forged chunk size) and tells when the server closed it.
// Loopback only. `source` is the client's own loopback address: by default one that no
// server binds, so that thousands of its ephemeral ports never take a port a server of a
// test running alongside is about to bind on 127.0.0.1.
class RawTlsConnection {
public:
    // TCP connect; with `tls`, also the TLS handshake, trusting only `caFile`. Throws
    // std::runtime_error when either fails.
    RawTlsConnection(int port, const std::string& caFile, bool tls = true, const std::string& source = "127.0.0.3");
    ~RawTlsConnection();
    RawTlsConnection(const RawTlsConnection&) = delete;
    RawTlsConnection& operator=(const RawTlsConnection&) = delete;

    // False once the server has closed the connection.
    bool send(const std::string& bytes);
    // One response: status line, header and a Content-Length body, or whatever came before
    // the server closed or `bound` passed.
    std::string readResponse(std::chrono::milliseconds bound = std::chrono::seconds(20));
    // True when the server closes the connection within `bound` (data it sends is skipped).
    bool closedWithin(std::chrono::milliseconds bound);

    // "HTTP/1.1 413 ..." -> 413; 0 for anything else.
    static int statusOf(const std::string& response);
    // The value of a header field of `response` (name compared without case), or "".
    static std::string headerOf(const std::string& response, const std::string& name);
    static std::string bodyOf(const std::string& response);

private:
    // Bytes read, 0 when the server closed, -1 when nothing came within `wait`.
    int readSome(char* buffer, int size, std::chrono::milliseconds wait);

    int fd = -1;
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
};
