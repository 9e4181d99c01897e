#pragma once

#include <cstdint>
#include <string>

class PublicKey;
class SecretKey;

// The file key inside proxy re-encryption capsules. Opening with the wrong secret key does not
// fail in the scheme itself: it yields a message far longer than a key, which is reported here
// as an error instead of being used as a key.
class FileKeyCapsule {
public:
    static constexpr std::size_t KeySize = 32;

    // The file key sealed under `ownerKey`: a 2160-byte capsule.
    static std::string seal(const std::string& fileKey, const PublicKey& ownerKey);
    // seal() for a new file, with the proof its registration carries (RegistrationProof, 96
    // bytes) that account `ownerId` made the capsule for the file `fileIdText`.
    struct Proved {
        std::string capsule;
        std::string registrationProof;
    };
    static Proved sealProved(const std::string& fileKey, const PublicKey& ownerKey, const std::string& fileIdText,
                             std::int64_t ownerId);
    // The owner's path. Throws ContainerError when the capsule does not open to a key.
    static std::string openCapsule(const std::string& capsule, const SecretKey& ownerKey);
    // The recipient's path, with a capsule re-encrypted by the key server (3840 bytes).
    // Throws ContainerError when it does not open to a key.
    static std::string openReEncrypted(const std::string& reEncryptedCapsule, const SecretKey& recipientKey);

    // A key recovered from a capsule comes back without its leading zero bytes: restore them.
    // Throws ContainerError for more than 32 bytes.
    static std::string normaliseKey(const std::string& key);
};
