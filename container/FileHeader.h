#pragma once

#include <cstdint>
#include <string>

class UserAccount;

// The 4096-byte header at the start of every ".velm" file (integers big-endian). Both versions
// share their first 2197 bytes, which is all the key server ever sees of a file:
//
//   offset  size  field
//        0    16  magic "/nimbrelitefile/"
//       16     4  version: 2 (1 for older files; the text "1000" marks an older file whose
//                 owner recovers the key through the capsule)
//       20     8  owner's user id
//       28     9  file id (random)
//       37  2160  capsule: the file key sealed under the owner's public key
//
// Version 2 (written by this program; authenticated):
//     2197    32  salt (random)
//     2229    40  wrapped key: the file key under the owner's master key, AES key wrap (RFC 3394)
//     2269  1795  zero bytes
//     4064    32  tag: HMAC-SHA-256 of bytes 0 to 4063 under the header key (FileKeySchedule)
//
// Version 1 (read only; nothing detects a change):
//     2197    16  filler "0123456789012345"
//     2213    32  wrapped key: the file key under the owner's master key (AES-256-ECB)
//     2245  1851  zero bytes
//
// The owner gets the file key back from the header alone; anyone else needs the key server to
// re-encrypt the capsule for them. A version-2 header is trusted only once its tag verifies
// under the key it yields (verify()).
class FileHeader {
public:
    static constexpr std::size_t Size = 4096;
    static constexpr std::size_t FileIdSize = 9;
    static constexpr std::size_t FileKeySize = 32;
    static constexpr std::size_t CapsuleSize = 2160;

    static constexpr std::uint32_t Version1 = 1;
    static constexpr std::uint32_t Version2 = 2;
    // A version field holding the text "1000": an older file whose key comes from the capsule.
    static constexpr std::uint32_t CapsuleOnlyVersion = 0x31303030;

    static constexpr std::size_t MagicOffset = 0;
    static constexpr std::size_t VersionOffset = 16;
    static constexpr std::size_t OwnerIdOffset = 20;
    static constexpr std::size_t FileIdOffset = 28;
    static constexpr std::size_t CapsuleOffset = 37;

    // Version 2.
    static constexpr std::size_t SaltOffset = 2197;
    static constexpr std::size_t SaltSize = 32;
    static constexpr std::size_t SealedKeyOffset = 2229;
    static constexpr std::size_t SealedKeySize = 40;
    static constexpr std::size_t TagFillOffset = 2269;
    static constexpr std::size_t TagOffset = 4064;
    static constexpr std::size_t TagSize = 32;

    // Version 1.
    static constexpr std::size_t FillerOffset = 2197;
    static constexpr std::size_t WrappedKeyOffset = 2213;
    static constexpr std::size_t WrappedKeySize = 32;
    static constexpr std::size_t ZeroFillOffset = 2245;

    static constexpr const char* Magic = "/nimbrelitefile/";
    static constexpr const char* Filler = "0123456789012345";
    static constexpr const char* CapsuleOnlyMarker = "1000";

    // An empty version-1 header, for tests and tools that build headers field by field.
    FileHeader() = default;

    // A new version-2 header for a file about to be encrypted by `account`: random file id,
    // file key and salt, the key wrapped under the master key and sealed under the public key.
    static FileHeader create(const UserAccount& account);

    // The same file (id, key, capsule, owner) as a version-2 header with a fresh salt: what
    // rewriting an older file in the current format writes. The file key must be known.
    FileHeader upgraded(const UserAccount& account) const;

    // Reads the fields of `bytes` (the first 4096 bytes of a file) without any key: checks the
    // magic, the version and, for version 1, that the filler and zero fill are as version 1
    // writes them. Throws ContainerError for a short header, a wrong magic or an unknown
    // version, and DamagedFile for a version-1 header that is not laid out as version 1.
    static FileHeader parseFields(const std::string& bytes);

    // parseFields, then, when `account` owns the file, recovers the file key: version 2 from
    // its wrapped key, then verify(); version 1 from its wrapped key, or from the capsule when
    // the wrapped key is all zero or the version is "1000". Throws ContainerError when the
    // capsule does not open to a key, DamagedFile when a version-2 header fails its checks.
    static FileHeader parse(const std::string& bytes, const UserAccount& account);

    // Version 2: checks the tag under the known file key (throws DamagedFile, or ContainerError
    // when the key is not known yet). Version 1 has nothing to check.
    void verify() const;

    // The header's bytes. A version-2 header computes its tag when the file key is known and
    // keeps the tag it was read with otherwise.
    std::string toBytes() const;

    bool isAuthenticated() const { return versionValue == Version2; }

    // Base64URL of the file id (12 characters): the file's "GUID" on the server.
    std::string fileIdText() const;
    // Base64 of SHA-256 of the Base64 text of the capsule.
    std::string keyHash() const;

    const std::string& fileId() const { return fileIdValue; }
    std::uint32_t version() const { return versionValue; }
    const std::string& capsule() const { return capsuleValue; }
    std::int64_t ownerId() const { return ownerIdValue; }
    const std::string& fileKey() const { return fileKeyValue; }
    const std::string& wrappedKey() const { return wrappedKeyValue; }
    const std::string& salt() const { return saltValue; }
    const std::string& tag() const { return tagValue; }
    // The proof that the owner made the capsule, sent with the file's registration (96 bytes,
    // RegistrationProof). Only a header made by create() has one: it needs the capsule's
    // secret exponent, which nothing keeps. It is not part of the file.
    const std::string& registrationProof() const { return registrationProofValue; }
    // The key of a version-2 payload (the file key must be known).
    std::string payloadKey() const;

    // Whether the file key is known (it is 32 zero bytes until recovered).
    bool hasFileKey() const;
    void setFileKey(const std::string& fileKey);

    // For tests and tools that build headers field by field.
    void setVersion(std::uint32_t version) { versionValue = version; }
    void setOwnerId(std::int64_t ownerId) { ownerIdValue = ownerId; }
    void setFileId(const std::string& fileId) { fileIdValue = fileId; }
    void setCapsule(const std::string& capsule) { capsuleValue = capsule; }
    void setWrappedKey(const std::string& wrappedKey) { wrappedKeyValue = wrappedKey; }
    void setSalt(const std::string& salt) { saltValue = salt; }

private:
    // Makes this a version-2 header for `account` with `salt`: wraps the file key under the
    // master key.
    void authenticateFor(const UserAccount& account, std::string salt);
    void parseVersion1(const std::string& bytes);
    void parseVersion2(const std::string& bytes);
    void recoverOwnerKey(const UserAccount& account);
    std::string computeTag(const std::string& taggedBytes) const;

    std::string fileIdValue = std::string(FileIdSize, '\0');
    std::uint32_t versionValue = Version1;
    std::string capsuleValue = std::string(CapsuleSize, '\0');
    std::int64_t ownerIdValue = 0;
    std::string fileKeyValue = std::string(FileKeySize, '\0');
    std::string wrappedKeyValue = std::string(WrappedKeySize, '\0');
    std::string saltValue;
    std::string tagValue;
    std::string registrationProofValue;
    // The bytes a version-2 header was read from, for verify().
    std::string readBytes;
};
