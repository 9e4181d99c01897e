#pragma once

#include "keyserver/sites/JsonRequest.h"
#include "keyserver/storage/StoreRecords.h"

#include <cstddef>
#include <optional>
#include <string>

// The Base64 members of a request body that carry keys (key material at sign-up and key
// upload, re-encryption keys, capsules): one set of checks and refusal texts for every site.
namespace KeyMaterial {
constexpr std::size_t maxText = 8192;

// A Base64 member; nullopt when absent or null. Throws JsonRequest::Invalid when it is not
// strict standard Base64 or, with `exactBytes`, does not decode to that many bytes.
std::optional<std::string> base64Member(const JsonRequest& body, const std::string& name, std::size_t exactBytes = 0);
// A Base64 key member that must also be a valid key (a point of order r, not only of the size).
std::optional<std::string> keyMember(const JsonRequest& body, const std::string& name, std::size_t exactBytes,
                                     bool (*valid)(const std::string&));
// "salt", "seed", "master_key" and "main_public_key" of a sign-up or key upload, checked in
// that order.
KeyMaterialUpdate fromBody(const JsonRequest& body);
} // namespace KeyMaterial
