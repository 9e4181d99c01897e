/*
 * Renders one key history entry as a single line, showing each value only as the first 8
 * characters of the Base64url form of its SHA-256, or "-" when the value is absent.
 */
#include "keyserver/sites/KeyHistoryText.h"

#include "keyserver/common/ServerCrypto.h"

namespace {
std::string fingerprint(const std::optional<std::string>& value)
{
    if (!value)
        return "-";
    return ServerCrypto::base64UrlEncode(ServerCrypto::sha256(*value)).substr(0, 8);
}
} // namespace

std::string KeyHistoryText::line(const KeyHistoryRecord& entry)
{
    return std::to_string(entry.id) + "  replaced " + entry.replaced + "  password " +
        fingerprint(entry.passwordVerifier) + "  salt " + fingerprint(entry.salt) + "  seed " +
        fingerprint(entry.seed) + "  master_key " + fingerprint(entry.masterKey) + "  public_key " +
        fingerprint(entry.mainPublicKey);
}
