/*
 * Reads a PROXY protocol version 2 header in two steps: restSize checks the fixed part and tells
 * the caller how many more bytes to read, then parse checks the whole header and yields either a
 * local source or the client's IPv4 or IPv6 address. canonicalText gives an address the text used
 * to match trusted proxies.
 */
#include "keyserver/http/ProxyProtocol.h"

#include <algorithm>
#include <array>

namespace {
const unsigned char signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr unsigned char commandLocal = 0x20;
constexpr unsigned char commandProxy = 0x21;
constexpr unsigned char tcpOverIpv4 = 0x11;
constexpr unsigned char tcpOverIpv6 = 0x21;
} // namespace

std::optional<std::size_t> ProxyProtocol::restSize(const unsigned char* fixed)
{
    if (!std::equal(std::begin(signature), std::end(signature), fixed))
        return std::nullopt;
    // Only the LOCAL and PROXY commands are accepted.
    if (fixed[12] != commandLocal && fixed[12] != commandProxy)
        return std::nullopt;
    // Bytes 14 and 15 hold the length, high byte first: 0x01 then 0x00 announce 256 more bytes.
    const std::size_t size = (static_cast<std::size_t>(fixed[14]) << 8) | fixed[15];
    if (size > maxRestSize)
        return std::nullopt;
    return size;
}

std::optional<ProxyProtocol::Source> ProxyProtocol::parse(const unsigned char* fixed, const unsigned char* rest,
                                                          std::size_t size)
{
    const auto expected = restSize(fixed);
    // The caller must pass exactly the announced number of bytes.
    if (!expected || *expected != size)
        return std::nullopt;
    Source source;
    const unsigned char family = fixed[13];
    if (fixed[12] == commandLocal || (family != tcpOverIpv4 && family != tcpOverIpv6)) {
        // LOCAL, or a PROXY header without an internet address (UNSPEC, UNIX, UDP).
        source.local = true;
        return source;
    }
    if (family == tcpOverIpv4) {
        // The address block must be whole; only the source address, its first bytes, is kept.
        if (size < 12)
            return std::nullopt;
        std::array<unsigned char, 4> bytes{};
        std::copy(rest, rest + 4, bytes.begin());
        source.address = boost::asio::ip::address_v4(bytes);
    } else {
        if (size < 36)
            return std::nullopt;
        std::array<unsigned char, 16> bytes{};
        std::copy(rest, rest + 16, bytes.begin());
        source.address = boost::asio::ip::address_v6(bytes);
    }
    return source;
}

std::string ProxyProtocol::canonicalText(const boost::asio::ip::address& address)
{
    // An IPv4 address mapped into IPv6 is printed in its IPv4 form, so it matches a trusted list
    // written in IPv4.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}
