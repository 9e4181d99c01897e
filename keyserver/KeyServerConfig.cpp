/*
 * Turns the INI configuration file into a KeyServerConfig, checking the values it reads and
 * throwing at the first bad one. load parses the file with Boost.PropertyTree and fills the
 * listeners, the public portal address and the TLS files itself. It hands storage, accounts and
 * mail to the helpers here, the limits to ServerLimits and the proxy list to proxyAddresses.
 * Relative paths go through resolve against the directory that holds the file. Every
 * std::exception raised while filling becomes one std::runtime_error naming the file, so callers
 * see a single kind of error.
 */
#include "keyserver/KeyServerConfig.h"

#include "keyserver/http/ProxyProtocol.h"

#include <boost/asio/ip/address.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>

namespace {
// An empty value stays empty, so an unset optional path such as a CA or password file reads as
// absent. An absolute value is kept as it is. A relative one is joined to base and normalized:
// with base /etc/ks, the value ../data/k.db becomes /etc/data/k.db.
std::string resolve(const boost::filesystem::path& base, const std::string& value)
{
    if (value.empty())
        return value;
    const boost::filesystem::path p(value);
    return (p.is_absolute() ? p : base / p).lexically_normal().string();
}

// Only these exact lower-case spellings are accepted; "True" or "Yes" throws rather than being
// read as false.
bool parseBool(const std::string& value, const std::string& key)
{
    if (value == "true" || value == "1" || value == "yes" || value == "on")
        return true;
    if (value == "false" || value == "0" || value == "no" || value == "off")
        return false;
    throw std::invalid_argument(key + " must be true or false, not \"" + value + "\"");
}

// "ADDRESS, ADDRESS, ..." of [proxy] trusted, each in its canonical form (an IPv4 address
// written as IPv6-mapped is the IPv4 address).
std::vector<std::string> proxyAddresses(const std::string& list)
{
    // The loop runs while start <= size, so a last item without a trailing comma is still read.
    // Empty items, as in "a,,b", after a trailing comma or in a blank setting, are skipped, and a
    // blank setting yields an empty list.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto end = std::min(list.find(',', start), list.size());
        std::string item = list.substr(start, end - start);
        // Blanks and tabs are trimmed at both ends; an item made only of blanks becomes empty here
        // and is skipped below.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) {
            boost::system::error_code ec;
            const auto address = boost::asio::ip::make_address(item, ec);
            if (ec)
                throw std::invalid_argument("proxy.trusted: \"" + item + "\" is not an IP address");
            // Only the canonical text is kept, so two spellings of one address give the same
            // entry.
            out.push_back(ProxyProtocol::canonicalText(address));
        }
        start = end + 1;
    }
    return out;
}

long long parseNumber(const std::string& value, const std::string& key, long long minimum, long long maximum)
{
    // Digits only, at most nine: no sign, no blanks, and the value stays below one billion. stoll
    // therefore cannot overflow, and each accepted value fits the int and unsigned short casts
    // callers make after the range check. Leading zeros pass, so "0587" is 587.
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument(key + " must be a number");
    const long long n = std::stoll(value);
    if (n < minimum || n > maximum)
        throw std::invalid_argument(key + " must be between " + std::to_string(minimum) + " and " +
                                    std::to_string(maximum));
    return n;
}

// A plain address for the SMTP envelope and the From header: no display name, nothing that
// could end a header or a command.
bool isPlainAddress(const std::string& address)
{
    const auto at = address.find('@');
    // The first '@' must have something on both sides and the whole address must fit in 254
    // characters, so "@host" and "user@" are refused.
    if (address.empty() || address.size() > 254 || at == std::string::npos || at == 0 || at + 1 == address.size())
        return false;
    // Blank, control and non-ASCII bytes are refused, so a CR or LF can never reach a header or an
    // SMTP command. The characters of a display name or an address list are refused as well.
    for (unsigned char c : address)
        if (c <= 0x20 || c >= 0x7f || c == '<' || c == '>' || c == '"' || c == ',' || c == ';' || c == '\\')
            return false;
    return true;
}

MailSettings readMail(const boost::property_tree::ptree& tree, const boost::filesystem::path& base)
{
    MailSettings m;
    // Without a [mail] section, mail stays disabled with default settings. The section's presence
    // alone enables it, and then host and from become required.
    const auto section = tree.get_child_optional("mail");
    if (!section)
        return m;
    m.enabled = true;
    m.host = section->get<std::string>("host", "");
    if (m.host.empty())
        throw std::invalid_argument("mail.host is missing");
    // Letters, digits, dots and dashes make a host name; colons and brackets allow an IPv6 literal
    // such as [::1].
    for (char c : m.host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
            throw std::invalid_argument("mail.host is not a host name");
    const std::string security = section->get<std::string>("security", "starttls");
    if (security == "starttls")
        m.security = MailSettings::Security::StartTls;
    else if (security == "tls")
        m.security = MailSettings::Security::ImplicitTls;
    else if (security == "none")
        m.security = MailSettings::Security::None;
    else
        throw std::invalid_argument("mail.security must be starttls, tls or none");
    // The default port follows the security chosen: 465 for implicit TLS, and 587 for both
    // starttls and none.
    const char* defaultPort = m.security == MailSettings::Security::ImplicitTls ? "465" : "587";
    m.port =
        static_cast<unsigned short>(parseNumber(section->get<std::string>("port", defaultPort), "mail.port", 1, 65535));
    m.from = section->get<std::string>("from", "");
    if (!isPlainAddress(m.from))
        throw std::invalid_argument("mail.from must be a plain e-mail address");
    m.user = section->get<std::string>("user", "");
    const std::string passwordFile = resolve(base, section->get<std::string>("password_file", ""));
    if (!passwordFile.empty()) {
        std::ifstream in(passwordFile, std::ios::binary);
        if (!in)
            throw std::invalid_argument("cannot read mail.password_file " + passwordFile);
        // Only the first line of the file is the password. A CR left by a CRLF line end is
        // removed, and an empty file gives an empty password.
        std::getline(in, m.password);
        if (!m.password.empty() && m.password.back() == '\r')
            m.password.pop_back();
    }
    // A password is never sent over a connection without TLS.
    if (m.security == MailSettings::Security::None && (!m.user.empty() || !m.password.empty()))
        throw std::invalid_argument("mail.user and mail.password_file need security = starttls or tls");
    m.caFile = resolve(base, section->get<std::string>("ca_file", ""));
    m.retrySeconds =
        static_cast<int>(parseNumber(section->get<std::string>("retry_seconds", "60"), "mail.retry_seconds", 1, 86400));
    m.maxAttempts =
        static_cast<int>(parseNumber(section->get<std::string>("max_attempts", "30"), "mail.max_attempts", 1, 1000));
    return m;
}
} // namespace

// [storage] url = sqlite:PATH or postgresql://..., or the older database = PATH.
static void readStorage(const boost::property_tree::ptree& tree, const boost::filesystem::path& base,
                        KeyServerConfig& c)
{
    // Both keys are read first, so giving both is an error rather than one silently winning. An
    // empty url counts as not given and falls back to database.
    const auto url = tree.get_optional<std::string>("storage.url");
    const auto database = tree.get_optional<std::string>("storage.database");
    if (url && database)
        throw std::invalid_argument("storage.url and storage.database both given; keep one");
    if (!url || url->empty()) {
        if (!database || database->empty())
            throw std::invalid_argument("missing storage.url");
        c.databaseFile = resolve(base, *database);
    } else if (url->rfind("sqlite:", 0) == 0 && url->size() > 7) {
        c.databaseFile = resolve(base, url->substr(7));
    } else if (url->rfind("postgresql://", 0) == 0 || url->rfind("postgres://", 0) == 0) {
        c.storageUrl = *url;
    } else {
        throw std::invalid_argument("storage.url must start with sqlite: or postgresql://");
    }
    // A SQLite file, from either key, is written back into storageUrl as "sqlite:" plus the
    // resolved path, so the store always gets a URL. For example, database = keyserver.db beside
    // /etc/ks/server.ini gives sqlite:/etc/ks/keyserver.db.
    if (!c.databaseFile.empty())
        c.storageUrl = "sqlite:" + c.databaseFile;
    // connections defaults to 0, may be 0 to 1000, and is passed on as read.
    c.storageConnections = static_cast<std::size_t>(
        parseNumber(tree.get<std::string>("storage.connections", "0"), "storage.connections", 0, 1000));
}

// [accounts]: verification, password rounds, and how long sign-ups, keys and invitations last.
static void readAccounts(const boost::property_tree::ptree& tree, SiteSettings& c)
{
    c.autoVerify = parseBool(tree.get<std::string>("accounts.auto_verify", "false"), "accounts.auto_verify");
    // password_iterations is checked by hand because it has only a lower bound. Up to nine digits
    // always fit stoi, and any value below SiteSettings::minimumPasswordIterations is refused.
    const std::string iterations =
        tree.get<std::string>("accounts.password_iterations", std::to_string(SiteSettings::minimumPasswordIterations));
    if (iterations.empty() || iterations.size() > 9 || iterations.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("accounts.password_iterations must be a number");
    c.passwordIterations = std::stoi(iterations);
    if (c.passwordIterations < SiteSettings::minimumPasswordIterations)
        throw std::invalid_argument("accounts.password_iterations must be at least " +
                                    std::to_string(SiteSettings::minimumPasswordIterations));
    // Days become seconds here: the default of 7 gives 604800, and api_key_idle_days = 30 gives
    // 2592000.
    c.unverifiedSeconds = 24 * 3600 *
        parseNumber(tree.get<std::string>("accounts.unverified_days", "7"), "accounts.unverified_days", 1, 365);
    c.apiKeyIdleSeconds = 24 * 3600 *
        parseNumber(tree.get<std::string>("accounts.api_key_idle_days", "30"), "accounts.api_key_idle_days", 1, 3650);
    c.invitationsPerDay = parseNumber(tree.get<std::string>("accounts.invitations_per_day", "20"),
                                      "accounts.invitations_per_day", 0, 10000);
}

KeyServerConfig KeyServerConfig::load(const std::string& path)
{
    namespace pt = boost::property_tree;
    pt::ptree tree;
    try {
        // Syntax errors in the INI file come out as runtime_error with the parser's message and,
        // when the parser knows it, the line.
        pt::read_ini(path, tree);
    } catch (const pt::ini_parser_error& e) {
        throw std::runtime_error("cannot read configuration " + path + ": " + e.message() +
                                 (e.line() ? " (line " + std::to_string(e.line()) + ")" : ""));
    }
    // The base directory is made absolute now, so a configuration path given relative to the
    // working directory still resolves its own relative paths against the file's directory.
    const auto base = boost::filesystem::absolute(path).parent_path();
    KeyServerConfig c;
    try {
        // A required key that is missing or empty throws invalid_argument, which the catch below
        // turns into the runtime_error naming the file.
        const auto required = [&](const char* key) {
            const auto v = tree.get_optional<std::string>(key);
            if (!v || v->empty())
                throw std::invalid_argument(std::string("missing ") + key);
            return *v;
        };
        c.api = ListenAddress::parse(required("api.listen"));
        c.portal = ListenAddress::parse(required("portal.listen"));
        c.portalPublicUrl = tree.get<std::string>("portal.public_url", "");
        if (!c.portalPublicUrl.empty()) {
            // It goes into mails: an https address of visible ASCII only.
            const bool visible = std::all_of(c.portalPublicUrl.begin(), c.portalPublicUrl.end(),
                                             [](unsigned char ch) { return ch > 0x20 && ch < 0x7f; });
            if (c.portalPublicUrl.rfind("https://", 0) != 0 || c.portalPublicUrl.size() <= 8 || !visible)
                throw std::invalid_argument("portal.public_url must be an https:// address");
            if (c.portalPublicUrl.back() != '/')
                c.portalPublicUrl += '/';
        }
        c.download = ListenAddress::parse(required("download.listen"));
        c.certificateFile = resolve(base, tree.get<std::string>("tls.certificate", "server.pem"));
        c.privateKeyFile = resolve(base, tree.get<std::string>("tls.key", "server.key"));
        readStorage(tree, base, c);
        c.downloadDirectory = resolve(base, tree.get<std::string>("download.directory", "installers"));
        readAccounts(tree, c);
        c.mail = readMail(tree, base);
        // The version settings keep the defaults SiteSettings already holds when the section
        // leaves them out; they are not checked.
        c.windowsVersion = tree.get<std::string>("versions.windows_version", c.windowsVersion);
        c.windowsLink = tree.get<std::string>("versions.windows_link", c.windowsLink);
        c.limits = ServerLimits::load(tree);
        c.trustedProxies = proxyAddresses(tree.get<std::string>("proxy.trusted", ""));
    } catch (const std::exception& e) {
        throw std::runtime_error("invalid configuration " + path + ": " + e.what());
    }
    return c;
}
