#include "keyserver/KeyServerConfig.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cctype>
#include <stdexcept>

namespace {
std::string resolve(const boost::filesystem::path& base, const std::string& value)
{
    if (value.empty())
        return value;
    const boost::filesystem::path p(value);
    return (p.is_absolute() ? p : base / p).lexically_normal().string();
}

bool parseBool(const std::string& value, const std::string& key)
{
    if (value == "true" || value == "1" || value == "yes" || value == "on")
        return true;
    if (value == "false" || value == "0" || value == "no" || value == "off")
        return false;
    throw std::invalid_argument(key + " must be true or false, not \"" + value + "\"");
}
} // namespace

ListenAddress ListenAddress::parse(const std::string& text)
{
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

KeyServerConfig KeyServerConfig::load(const std::string& path)
{
    namespace pt = boost::property_tree;
    pt::ptree tree;
    try {
        pt::read_ini(path, tree);
    } catch (const pt::ini_parser_error& e) {
        throw std::runtime_error("cannot read configuration " + path + ": " + e.message() +
                                 (e.line() ? " (line " + std::to_string(e.line()) + ")" : ""));
    }
    const auto base = boost::filesystem::absolute(path).parent_path();
    KeyServerConfig c;
    try {
        const auto required = [&](const char* key) {
            const auto v = tree.get_optional<std::string>(key);
            if (!v || v->empty())
                throw std::invalid_argument(std::string("missing ") + key);
            return *v;
        };
        c.api = ListenAddress::parse(required("api.listen"));
        c.portal = ListenAddress::parse(required("portal.listen"));
        c.download = ListenAddress::parse(required("download.listen"));
        c.certificateFile = resolve(base, tree.get<std::string>("tls.certificate", "server.pem"));
        c.privateKeyFile = resolve(base, tree.get<std::string>("tls.key", "server.key"));
        c.databaseFile = resolve(base, required("storage.database"));
        c.downloadDirectory = resolve(base, tree.get<std::string>("download.directory", "installers"));
        c.autoVerify = parseBool(tree.get<std::string>("accounts.auto_verify", "false"), "accounts.auto_verify");
        const std::string iterations =
            tree.get<std::string>("accounts.password_iterations", std::to_string(minimumPasswordIterations));
        if (iterations.empty() || iterations.size() > 9 ||
            iterations.find_first_not_of("0123456789") != std::string::npos)
            throw std::invalid_argument("accounts.password_iterations must be a number");
        c.passwordIterations = std::stoi(iterations);
        if (c.passwordIterations < minimumPasswordIterations)
            throw std::invalid_argument("accounts.password_iterations must be at least " +
                                        std::to_string(minimumPasswordIterations));
        c.windowsVersion = tree.get<std::string>("versions.windows_version", c.windowsVersion);
        c.windowsLink = tree.get<std::string>("versions.windows_link", c.windowsLink);
        c.limits = ServerLimits::load(tree);
    } catch (const std::exception& e) {
        throw std::runtime_error("invalid configuration " + path + ": " + e.what());
    }
    return c;
}
