/*
 * Reads the Base64 members of a request body that carry keys. base64Member checks decoding and
 * size, keyMember adds a validity test on the decoded bytes, and fromBody reads the four
 * key-material members into one update.
 */
#include "keyserver/sites/KeyMaterial.h"

#include "keyserver/common/ProxyReEncryptor.h"
#include "keyserver/common/ServerCrypto.h"

std::optional<std::string> KeyMaterial::base64Member(const JsonRequest& body, const std::string& name,
                                                     std::size_t exactBytes)
{
    auto text = body.optionalString(name, maxText);
    if (!text)
        return std::nullopt;
    const auto bytes = ServerCrypto::base64Decode(*text);
    if (!bytes)
        throw JsonRequest::Invalid("\"" + name + "\" is not valid Base64");
    // An exactBytes of 0 accepts any length; the caller gets back the original text, not the
    // decoded bytes.
    if (exactBytes && bytes->size() != exactBytes)
        throw JsonRequest::Invalid("\"" + name + "\" must hold " + std::to_string(exactBytes) + " bytes");
    return text;
}

std::optional<std::string> KeyMaterial::keyMember(const JsonRequest& body, const std::string& name,
                                                  std::size_t exactBytes, bool (*valid)(const std::string&))
{
    auto text = base64Member(body, name, exactBytes);
    // This second decode cannot fail: base64Member has already thrown on any text that does not
    // decode.
    if (text && !valid(*ServerCrypto::base64Decode(*text)))
        throw JsonRequest::Invalid("\"" + name + "\" is not a valid key");
    return text;
}

KeyMaterialUpdate KeyMaterial::fromBody(const JsonRequest& body)
{
    KeyMaterialUpdate keys;
    // The members are checked one after another, so a body with several bad members is refused
    // with the text of the first in this order.
    keys.salt = base64Member(body, "salt");
    keys.seed = base64Member(body, "seed");
    keys.masterKey = base64Member(body, "master_key");
    keys.mainPublicKey =
        keyMember(body, "main_public_key", ProxyReEncryptor::publicKeySize, &ProxyReEncryptor::isValidPublicKey);
    return keys;
}
