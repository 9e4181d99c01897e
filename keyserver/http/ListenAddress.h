#pragma once

#include <string>

// One "host:port" a listener binds to.
struct ListenAddress {
    std::string host = "127.0.0.1";
    unsigned short port = 0;

    // "127.0.0.1:8443", "[::1]:8443", "localhost:8443"; throws std::invalid_argument otherwise.
    static ListenAddress parse(const std::string& text);
    std::string text() const;
    // "https://host:port/"
    std::string httpsUrl() const;
};
