#pragma once

#include <string>

// The key server's transformation of an owner's capsule for a recipient: from the owner's
// 640-byte re-encryption key towards the recipient and a 2160-byte capsule, returns the
// 3840-byte encoding of (e(rk, c1), c2), which only the recipient's secret key opens.
//
// Throws std::invalid_argument with a clear text when the inputs are not 640 and 2160 bytes,
// when the re-encryption key is not a point of the twist (it would decode to infinity), or
// when the capsule's c1 is not a point of the curve.
std::string reEncryptCapsule(const std::string& reEncryptionKeyBytes, const std::string& capsuleBytes);
