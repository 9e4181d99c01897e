#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <optional>
#include <string>

// The PROXY protocol version 2 header that a load balancer in TCP mode (HAProxy's
// send-proxy-v2) puts before the first byte of each connection it passes on: the address of
// the client it accepted the connection from. Read only from the balancers the operator
// trusts, before the TLS handshake.
class ProxyProtocol {
public:
    // The signature, version and command, family and length.
    static constexpr std::size_t fixedSize = 16;
    // More than the addresses and the few fields HAProxy may add after them.
    static constexpr std::size_t maxRestSize = 2048;

    // The number of bytes that follow the fixed part, or nullopt when `fixed` (fixedSize
    // bytes) does not start a version 2 header or announces more than maxRestSize.
    static std::optional<std::size_t> restSize(const unsigned char* fixed);

    struct Source {
        // The balancer speaks for itself (its health checks, or no address it can tell):
        // the connection's own address stands.
        bool local = false;
        boost::asio::ip::address address;
    };
    // The source a whole header names; nullopt when it is malformed.
    static std::optional<Source> parse(const unsigned char* fixed, const unsigned char* rest, std::size_t size);

    // An address as [proxy] trusted lists it: an IPv4 address mapped into IPv6 is the IPv4
    // address itself.
    static std::string canonicalText(const boost::asio::ip::address& address);
};
