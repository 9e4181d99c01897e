#include "RawTlsConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

RawTlsConnection::RawTlsConnection(int port, const std::string& caFile, bool tls, const std::string& source)
{
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("no socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    if (!tls)
        return;
    context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) {
        SSL_free(ssl);
        SSL_CTX_free(context);
        ::close(fd);
        throw std::runtime_error("TLS handshake failed");
    }
}

RawTlsConnection::~RawTlsConnection()
{
    if (ssl)
        SSL_free(ssl);
    if (context)
        SSL_CTX_free(context);
    ::close(fd);
}

bool RawTlsConnection::send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 16));
        const int n = ssl ? SSL_write(ssl, bytes.data() + sent, chunk)
                          : static_cast<int>(::send(fd, bytes.data() + sent, chunk, MSG_NOSIGNAL));
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

int RawTlsConnection::readSome(char* buffer, int size, std::chrono::milliseconds wait)
{
    if (!ssl || SSL_pending(ssl) == 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0)
            return -1;
    }
    const int n = ssl ? SSL_read(ssl, buffer, size) : static_cast<int>(::recv(fd, buffer, size, 0));
    if (n > 0)
        return n;
    if (ssl && SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ)
        return -1;
    return 0;
}

std::string RawTlsConnection::readResponse(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string text;
    char buffer[16384];
    while (std::chrono::steady_clock::now() < deadline) {
        const auto end = text.find("\r\n\r\n");
        if (end != std::string::npos) {
            const std::string length = headerOf(text, "Content-Length");
            if (text.size() >= end + 4 + std::strtoull(length.c_str(), nullptr, 10))
                return text;
        }
        const int n = readSome(buffer, sizeof buffer, std::chrono::milliseconds(100));
        if (n == 0)
            return text;
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

bool RawTlsConnection::closedWithin(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char buffer[4096];
    do {
        if (readSome(buffer, sizeof buffer, std::chrono::milliseconds(50)) == 0)
            return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

int RawTlsConnection::statusOf(const std::string& response)
{
    if (response.compare(0, 5, "HTTP/") != 0 || response.size() < 12)
        return 0;
    return std::atoi(response.c_str() + 9);
}

std::string RawTlsConnection::headerOf(const std::string& response, const std::string& name)
{
    const auto end = response.find("\r\n\r\n");
    std::size_t line = response.find("\r\n");
    while (line != std::string::npos && line < end) {
        const auto next = response.find("\r\n", line + 2);
        const std::string field = response.substr(line + 2, next - line - 2);
        const auto colon = field.find(':');
        if (colon == name.size() && std::equal(name.begin(), name.end(), field.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return field.substr(field.find_first_not_of(' ', colon + 1));
        line = next;
    }
    return {};
}

std::string RawTlsConnection::bodyOf(const std::string& response)
{
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}
