/*
 * Serialises, parses and authenticates the fixed-size file header. create() and upgraded() build
 * version-2 headers in memory, and toBytes() lays them out, computing the tag from the known file
 * key. parseFields() reads any version without a key; parse() adds owner key recovery, which for
 * version 2 ends in verify(). The tag key and the payload key both come from FileKeySchedule over
 * the file key and salt, so the key must be recovered or set before verify(), tagging or
 * payloadKey().
 */
#include "container/FileHeader.h"

#include "container/ContainerError.h"
#include "container/DamagedFile.h"
#include "container/FileKeyCapsule.h"
#include "container/FileKeySchedule.h"
#include "pre/Aes.h"
#include "pre/AesKeyWrap.h"
#include "pre/Digest.h"
#include "pre/RandomBytes.h"
#include "pre/TextEncoding.h"
#include "pre/UserAccount.h"

#include <cstring>
#include <utility>

namespace {

// Writes the low `bytes` bytes of value, most significant first: value 2 with 4 bytes gives 00 00
// 00 02.
void putBigEndian(std::string& out, std::uint64_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::uint64_t getBigEndian(const std::string& in, std::size_t offset, int bytes)
{
    std::uint64_t value = 0;
    for (int k = 0; k < bytes; ++k)
        value = (value << 8) | static_cast<unsigned char>(in[offset + k]);
    return value;
}

bool allZero(const std::string& bytes)
{
    return bytes.find_first_not_of('\0') == std::string::npos;
}

bool allZero(const std::string& bytes, std::size_t from, std::size_t to)
{
    for (std::size_t k = from; k < to; ++k)
        if (bytes[k] != '\0')
            return false;
    return true;
}

// Compares without stopping at the first difference, so the time taken says nothing of where
// a forged tag goes wrong.
bool sameBytes(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        difference |= static_cast<unsigned char>(a[k] ^ b[k]);
    return difference == 0;
}

// The fields every version shares: magic, version, owner id, file id, capsule.
std::string commonPrefix(const FileHeader& header)
{
    std::string out;
    out.reserve(FileHeader::Size);
    // Each field is appended at its actual size, so the prefix matches the offset table only when
    // every field has its fixed size; toBytes() checks the total.
    out.append(FileHeader::Magic, std::strlen(FileHeader::Magic));
    putBigEndian(out, header.version(), 4);
    putBigEndian(out, static_cast<std::uint64_t>(header.ownerId()), 8);
    out += header.fileId();
    out += header.capsule();
    return out;
}

} // namespace

FileHeader FileHeader::create(const UserAccount& account)
{
    FileHeader header;
    // One draw: file id, file key, salt.
    const std::string random = randomBytes(FileIdSize + FileKeySize + SaltSize);
    header.fileIdValue = random.substr(0, FileIdSize);
    header.fileKeyValue = random.substr(FileIdSize, FileKeySize);
    header.ownerIdValue = account.userId();
    auto sealed =
        FileKeyCapsule::sealProved(header.fileKeyValue, *account.publicKey(), header.fileIdText(), header.ownerIdValue);
    header.capsuleValue = std::move(sealed.capsule);
    header.registrationProofValue = std::move(sealed.registrationProof);
    header.authenticateFor(account, random.substr(FileIdSize + FileKeySize, SaltSize));
    return header;
}

FileHeader FileHeader::upgraded(const UserAccount& account) const
{
    if (!hasFileKey())
        throw ContainerError("The file key is not known, so the file cannot be rewritten.");
    FileHeader header;
    header.fileIdValue = fileIdValue;
    header.fileKeyValue = fileKeyValue;
    header.ownerIdValue = ownerIdValue;
    header.capsuleValue = capsuleValue;
    header.authenticateFor(account, randomBytes(SaltSize));
    return header;
}

void FileHeader::authenticateFor(const UserAccount& account, std::string salt)
{
    versionValue = Version2;
    saltValue = std::move(salt);
    // AES key wrap of the 32-byte file key yields 40 bytes, the size of the version-2 wrapped-key
    // field; only the first 32 bytes of the master key are used.
    wrappedKeyValue = aesKeyWrap(account.masterKey().substr(0, 32), fileKeyValue);
}

FileHeader FileHeader::parseFields(const std::string& bytes)
{
    // The full-size check lets every later substr and getBigEndian read at fixed offsets.
    if (bytes.size() < Size)
        throw ContainerError("The file is too short to be an encrypted file: its header is incomplete.");
    if (bytes.compare(MagicOffset, std::strlen(Magic), Magic) != 0)
        throw ContainerError("This is not a Velmora file: it does not start with a Velmora header.");
    FileHeader header;
    header.versionValue = static_cast<std::uint32_t>(getBigEndian(bytes, VersionOffset, 4));
    header.ownerIdValue = static_cast<std::int64_t>(getBigEndian(bytes, OwnerIdOffset, 8));
    header.fileIdValue = bytes.substr(FileIdOffset, FileIdSize);
    header.capsuleValue = bytes.substr(CapsuleOffset, CapsuleSize);
    switch (header.versionValue) {
    case Version1:
    // The "1000" marker shares the version-1 layout; only key recovery treats it differently.
    case CapsuleOnlyVersion:
        header.parseVersion1(bytes);
        break;
    case Version2:
        header.parseVersion2(bytes);
        break;
    default:
        throw ContainerError("The file uses format version " + std::to_string(header.versionValue) +
                             ", which this version of Velmora cannot read.");
    }
    return header;
}

void FileHeader::parseVersion1(const std::string& bytes)
{
    // Version 1 always writes the filler and the zero fill: anything else there is another
    // header relabelled (a version-2 one read without its checks) or a damaged one.
    if (bytes.compare(FillerOffset, std::strlen(Filler), Filler) != 0 || !allZero(bytes, ZeroFillOffset, Size))
        throw DamagedFile("its header says version 1 but is not laid out as version 1 writes it");
    wrappedKeyValue = bytes.substr(WrappedKeyOffset, WrappedKeySize);
}

void FileHeader::parseVersion2(const std::string& bytes)
{
    saltValue = bytes.substr(SaltOffset, SaltSize);
    wrappedKeyValue = bytes.substr(SealedKeyOffset, SealedKeySize);
    tagValue = bytes.substr(TagOffset, TagSize);
    // Keeping the exact bytes read lets verify() check them as they are, including a fill area
    // that toBytes() would rewrite as zeros, so a change anywhere before the tag fails.
    readBytes = bytes.substr(0, Size);
}

FileHeader FileHeader::parse(const std::string& bytes, const UserAccount& account)
{
    FileHeader header = parseFields(bytes);
    // Only the owner recovers the key from the header; for anyone else it stays unknown until
    // setFileKey().
    if (account.userId() == header.ownerIdValue)
        header.recoverOwnerKey(account);
    return header;
}

void FileHeader::recoverOwnerKey(const UserAccount& account)
{
    if (versionValue == Version2) {
        try {
            fileKeyValue = aesKeyUnwrap(account.masterKey().substr(0, 32), wrappedKeyValue);
        } catch (const KeyUnwrapError&) {
            // An unwrap that fails its integrity check means the wrapped key and the master key do
            // not match; it is reported as damage before any tag check.
            throw DamagedFile("its key does not unwrap with your master key");
        }
        verify();
        return;
    }
    // Version 1 decrypts with the whole master key under AES-256-ECB, where version 2 uses only
    // its first 32 bytes. A wrapped key of only zero bytes, or the "1000" marker, sends recovery
    // to the capsule instead.
    if (!allZero(wrappedKeyValue) && versionValue != CapsuleOnlyVersion)
        fileKeyValue = aesEcbDecrypt(account.masterKey(), wrappedKeyValue);
    else
        fileKeyValue = FileKeyCapsule::openCapsule(capsuleValue, *account.secretKey());
}

std::string FileHeader::computeTag(const std::string& taggedBytes) const
{
    // The tag covers bytes 0 to TagOffset - 1 under a key derived from the file key and salt, so a
    // header verifies only under the key it yields.
    return hmacSha256(FileKeySchedule(fileKeyValue, saltValue).headerKey(), taggedBytes.substr(0, TagOffset));
}

void FileHeader::verify() const
{
    if (versionValue != Version2)
        return;
    if (!hasFileKey())
        throw ContainerError("The file key is not known, so the file's header cannot be checked.");
    // A header that was built rather than read has no read bytes. Its own toBytes() then computes
    // the very tag it is compared with, so it always passes.
    const std::string bytes = readBytes.empty() ? toBytes() : readBytes;
    if (!sameBytes(computeTag(bytes), bytes.substr(TagOffset, TagSize)))
        throw DamagedFile("its header does not pass its integrity check");
}

std::string FileHeader::toBytes() const
{
    std::string out = commonPrefix(*this);
    if (versionValue != Version2) {
        out.append(Filler, std::strlen(Filler));
        out += wrappedKeyValue;
        // 16 + 4 + 8 + 9 + 2160 + 16 + 32 = 2245 only when every field has its fixed size.
        if (out.size() != ZeroFillOffset)
            throw ContainerError("The file header has fields of the wrong size.");
        out.resize(Size, '\0');
        return out;
    }
    out += saltValue;
    out += wrappedKeyValue;
    if (out.size() != TagFillOffset)
        throw ContainerError("The file header has fields of the wrong size.");
    out.resize(TagOffset, '\0');
    // With the key unknown, the tag read from the file is kept. A header with neither a key nor a
    // tag comes out short, and the next check throws.
    out += hasFileKey() ? computeTag(out) : tagValue;
    if (out.size() != Size)
        throw ContainerError("The file header has fields of the wrong size.");
    return out;
}

std::string FileHeader::payloadKey() const
{
    return FileKeySchedule(fileKeyValue, saltValue).payloadKey();
}

std::string FileHeader::fileIdText() const
{
    return base64UrlEncode(fileIdValue);
}

std::string FileHeader::keyHash() const
{
    return base64Encode(sha256(base64Encode(capsuleValue)));
}

bool FileHeader::hasFileKey() const
{
    return !allZero(fileKeyValue);
}

void FileHeader::setFileKey(const std::string& fileKey)
{
    fileKeyValue = FileKeyCapsule::normaliseKey(fileKey);
}
