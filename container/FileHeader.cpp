#include "container/FileHeader.h"

#include "container/ContainerError.h"
#include "container/FileKeyCapsule.h"
#include "pre/Aes.h"
#include "pre/Digest.h"
#include "pre/RandomBytes.h"
#include "pre/TextEncoding.h"
#include "pre/UserAccount.h"

#include <cstring>

namespace {

constexpr std::uint32_t kCapsuleOnlyVersion = 0x31303030; // the four ASCII bytes "1000"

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

} // namespace

FileHeader FileHeader::create(const UserAccount& account)
{
    FileHeader header;
    // One draw, file id first, then the file key.
    const std::string random = randomBytes(FileIdSize + FileKeySize);
    header.fileIdValue = random.substr(0, FileIdSize);
    header.fileKeyValue = random.substr(FileIdSize, FileKeySize);
    header.versionValue = 1;
    header.ownerIdValue = account.userId();
    header.wrappedKeyValue = aesEcbEncrypt(account.masterKey(), header.fileKeyValue);
    header.capsuleValue = FileKeyCapsule::seal(header.fileKeyValue, *account.publicKey());
    return header;
}

FileHeader FileHeader::parseFields(const std::string& bytes)
{
    if (bytes.size() < Size)
        throw ContainerError("The file is too short to be an encrypted file: its header is incomplete.");
    FileHeader header;
    header.versionValue = static_cast<std::uint32_t>(getBigEndian(bytes, VersionOffset, 4));
    header.ownerIdValue = static_cast<std::int64_t>(getBigEndian(bytes, OwnerIdOffset, 8));
    header.fileIdValue = bytes.substr(FileIdOffset, FileIdSize);
    header.capsuleValue = bytes.substr(CapsuleOffset, CapsuleSize);
    header.wrappedKeyValue = bytes.substr(WrappedKeyOffset, WrappedKeySize);
    return header;
}

FileHeader FileHeader::parse(const std::string& bytes, const UserAccount& account)
{
    FileHeader header = parseFields(bytes);
    if (account.userId() != header.ownerIdValue)
        return header;
    if (!allZero(header.wrappedKeyValue) && header.versionValue != kCapsuleOnlyVersion)
        header.fileKeyValue = aesEcbDecrypt(account.masterKey(), header.wrappedKeyValue);
    else
        header.fileKeyValue = FileKeyCapsule::openCapsule(header.capsuleValue, *account.secretKey());
    return header;
}

std::string FileHeader::toBytes() const
{
    std::string out;
    out.reserve(Size);
    out.append(Magic, std::strlen(Magic));
    putBigEndian(out, versionValue, 4);
    putBigEndian(out, static_cast<std::uint64_t>(ownerIdValue), 8);
    out += fileIdValue;
    out += capsuleValue;
    out.append(Filler, std::strlen(Filler));
    out += wrappedKeyValue;
    if (out.size() != ZeroFillOffset)
        throw ContainerError("The file header has fields of the wrong size.");
    out.resize(Size, '\0');
    return out;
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
