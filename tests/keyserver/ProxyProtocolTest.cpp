#include "keyserver/http/ProxyProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<unsigned char>;

// A version 2 header: command (0x20 LOCAL, 0x21 PROXY), family and the bytes after the length.
Bytes header(unsigned char command, unsigned char family, const Bytes& rest)
{
    const unsigned char fixed[] = {0x0D,
                                   0x0A,
                                   0x0D,
                                   0x0A,
                                   0x00,
                                   0x0D,
                                   0x0A,
                                   0x51,
                                   0x55,
                                   0x49,
                                   0x54,
                                   0x0A,
                                   command,
                                   family,
                                   static_cast<unsigned char>(rest.size() >> 8),
                                   static_cast<unsigned char>(rest.size() & 0xFF)};
    Bytes h(sizeof fixed + rest.size());
    std::copy(std::begin(fixed), std::end(fixed), h.begin());
    std::copy(rest.begin(), rest.end(), h.begin() + sizeof fixed);
    return h;
}

// The address a whole header names: "local", "malformed" or the address.
std::string sourceOf(const Bytes& h)
{
    const auto rest = ProxyProtocol::restSize(h.data());
    if (!rest || ProxyProtocol::fixedSize + *rest != h.size())
        return "malformed";
    const auto source = ProxyProtocol::parse(h.data(), h.data() + ProxyProtocol::fixedSize, *rest);
    if (!source)
        return "malformed";
    return source->local ? "local" : source->address.to_string();
}
} // namespace

TEST(ProxyProtocolTest, ReadsTheClientAddressOfVersionTwoHeadersOnly)
{
    const Bytes v4 = {192, 0, 2, 7, 10, 0, 0, 1, 0x30, 0x39, 0x20, 0xFB};
    Bytes v6(36, 0);
    v6[0] = 0x20;
    v6[1] = 0x01;
    v6[2] = 0x0d;
    v6[3] = 0xb8;
    v6[15] = 9;
    Bytes v4WithTlv = v4;
    v4WithTlv.insert(v4WithTlv.end(), {0x04, 0x00, 0x01, 0x00}); // a NOOP field HAProxy may add
    struct Case {
        const char* name;
        Bytes header;
        std::string source;
    };
    const std::vector<Case> cases = {
        {"PROXY over IPv4", header(0x21, 0x11, v4), "192.0.2.7"},
        {"PROXY over IPv6", header(0x21, 0x21, v6), "2001:db8::9"},
        {"extra fields after the addresses", header(0x21, 0x11, v4WithTlv), "192.0.2.7"},
        {"LOCAL (a health check)", header(0x20, 0x00, {}), "local"},
        {"PROXY without an internet address", header(0x21, 0x00, {}), "local"},
        {"IPv4 addresses cut short", header(0x21, 0x11, Bytes(v4.begin(), v4.begin() + 8)), "malformed"},
        {"IPv6 addresses cut short", header(0x21, 0x21, v4), "malformed"},
        {"version 1 command byte", header(0x11, 0x11, v4), "malformed"},
        {"unknown command", header(0x22, 0x11, v4), "malformed"},
        {"too long", header(0x21, 0x11, Bytes(ProxyProtocol::maxRestSize + 1, 0)), "malformed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sourceOf(c.header), c.source) << c.name;

    // A TLS ClientHello or a version 1 text header is no version 2 header.
    const std::string notHeaders[] = {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"
                                                  "abcde",
                                                  16),
                                      "PROXY TCP4 192.0.2.7 10.0.0.1 12345 443\r\n"};
    for (const auto& text : notHeaders)
        EXPECT_FALSE(ProxyProtocol::restSize(reinterpret_cast<const unsigned char*>(text.data()))) << text;
}

TEST(ProxyProtocolTest, AnIpv4AddressMappedIntoIpv6IsTheIpv4Address)
{
    EXPECT_EQ(ProxyProtocol::canonicalText(boost::asio::ip::make_address("::ffff:10.0.0.2")), "10.0.0.2");
    EXPECT_EQ(ProxyProtocol::canonicalText(boost::asio::ip::make_address("2001:DB8::1")), "2001:db8::1");
}
