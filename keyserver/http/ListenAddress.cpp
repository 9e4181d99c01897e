/*
 * Turns "host:port" text into a ListenAddress and back: parse splits at the last colon, removes
 * the brackets of an IPv6 literal, checks the host's characters and the port's range, and text and
 * httpsUrl put brackets back around any host containing a colon.
 */
#include "keyserver/http/ListenAddress.h"

#include <cctype>
#include <stdexcept>

ListenAddress ListenAddress::parse(const std::string& text)
{
    // The last colon, so an IPv6 host keeps its own colons; an empty host or an empty port is
    // refused.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        throw std::invalid_argument("\"" + text + "\" is not of the form host:port");
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.back() != ']' || host.size() < 3)
            throw std::invalid_argument("\"" + text + "\" has a malformed IPv6 address");
        host = host.substr(1, host.size() - 2);
    }
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':'))
            throw std::invalid_argument("\"" + text + "\" has an invalid host name");
    const std::string portText = text.substr(colon + 1);
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("\"" + text + "\" has an invalid port");
    // At most five digits reach here, so stoul cannot overflow; "70000" passes the digit check and
    // is refused just below.
    const unsigned long port = std::stoul(portText);
    if (port > 65535)
        throw std::invalid_argument("\"" + text + "\" has a port above 65535");
    ListenAddress a;
    a.host = host;
    a.port = static_cast<unsigned short>(port);
    return a;
}

std::string ListenAddress::text() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string ListenAddress::httpsUrl() const
{
    return "https://" + text() + "/";
}
