#pragma once

#include <string>

// Decides whether a downloaded installer may run: its SHA-256 must equal the one of the
// signed update manifest, and the publisher's Ed25519 signatures (over the manifest and over
// the installer's bytes) must verify with the public key compiled into the program.
class InstallerCheck {
public:
    enum class Result { Valid, Unreadable, DigestMismatch, BadSignature };

    // publicKeyHex: 32-byte Ed25519 public key as 64 hex digits.
    explicit InstallerCheck(std::string publicKeyHex);

    // sha256Hex: lower- or upper-case hex; signatureBase64: 64-byte signature in Base64.
    Result check(const std::string& installerBytes, const std::string& sha256Hex,
                 const std::string& signatureBase64) const;
    Result checkFile(const std::string& path, const std::string& sha256Hex, const std::string& signatureBase64) const;
    // True when signatureBase64 is the publisher's signature over exactly `message` (the
    // update manifest).
    bool verifies(const std::string& message, const std::string& signatureBase64) const;

    // True when `digest` (32 raw bytes) is the SHA-256 written as `sha256Hex`.
    static bool sameDigest(const std::string& digest, const std::string& sha256Hex);

    // The key compiled in (VELMORA_UPDATE_PUBLIC_KEY).
    static std::string builtInPublicKey();

private:
    std::string publicKey; // 32 raw bytes; empty when the hex text was malformed
};
