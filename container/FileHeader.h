#pragma once

#include <cstdint>
#include <string>

class UserAccount;

// The 4096-byte header at the start of every ".velm" file (integers big-endian):
//
//   offset  size  field
//        0    16  magic "/nimbrelitefile/"
//       16     4  version (1)
//       20     8  owner's user id
//       28     9  file id (random)
//       37  2160  capsule: the file key sealed under the owner's public key
//     2197    16  filler "0123456789012345"
//     2213    32  wrapped key: the file key under the owner's master key (AES-256-ECB)
//     2245  1851  zero bytes
//
// The owner gets the file key back from the header alone; anyone else needs the key server to
// re-encrypt the capsule for them.
class FileHeader {
public:
    static constexpr std::size_t Size = 4096;
    static constexpr std::size_t FileIdSize = 9;
    static constexpr std::size_t FileKeySize = 32;
    static constexpr std::size_t CapsuleSize = 2160;
    static constexpr std::size_t WrappedKeySize = 32;

    static constexpr std::size_t MagicOffset = 0;
    static constexpr std::size_t VersionOffset = 16;
    static constexpr std::size_t OwnerIdOffset = 20;
    static constexpr std::size_t FileIdOffset = 28;
    static constexpr std::size_t CapsuleOffset = 37;
    static constexpr std::size_t FillerOffset = 2197;
    static constexpr std::size_t WrappedKeyOffset = 2213;
    static constexpr std::size_t ZeroFillOffset = 2245;

    static constexpr const char* Magic = "/nimbrelitefile/";
    static constexpr const char* Filler = "0123456789012345";
    // A version field holding this text means "recover the key through the capsule".
    static constexpr const char* CapsuleOnlyMarker = "1000";

    FileHeader() = default;

    // A new header for a file about to be encrypted by `account`: random file id and file key,
    // the key wrapped under the master key and sealed under the public key.
    static FileHeader create(const UserAccount& account);

    // Reads the fields of `bytes` (the first 4096 bytes of a file). Only the layout is read; the
    // magic and version are not checked, and the file key is left as 32 zero bytes. Throws
    // ContainerError when fewer than 4096 bytes are given.
    static FileHeader parseFields(const std::string& bytes);

    // parseFields, then, when `account` owns the file, recovers the file key: from the wrapped
    // key, or from the capsule when the wrapped key is all zero or the version is "1000".
    // Throws ContainerError when the capsule does not open to a key (wrong secret key).
    static FileHeader parse(const std::string& bytes, const UserAccount& account);

    std::string toBytes() const;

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

    // Whether the file key is known (it is 32 zero bytes until recovered).
    bool hasFileKey() const;
    void setFileKey(const std::string& fileKey);

    // For tests and tools that build headers field by field.
    void setVersion(std::uint32_t version) { versionValue = version; }
    void setOwnerId(std::int64_t ownerId) { ownerIdValue = ownerId; }
    void setFileId(const std::string& fileId) { fileIdValue = fileId; }
    void setCapsule(const std::string& capsule) { capsuleValue = capsule; }
    void setWrappedKey(const std::string& wrappedKey) { wrappedKeyValue = wrappedKey; }

private:
    std::string fileIdValue = std::string(FileIdSize, '\0');
    std::uint32_t versionValue = 1;
    std::string capsuleValue = std::string(CapsuleSize, '\0');
    std::int64_t ownerIdValue = 0;
    std::string fileKeyValue = std::string(FileKeySize, '\0');
    std::string wrappedKeyValue = std::string(WrappedKeySize, '\0');
};
