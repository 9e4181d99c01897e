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
    header.fileId_ = random.substr(0, FileIdSize);
    header.fileKey_ = random.substr(FileIdSize, FileKeySize);
    header.version_ = 1;
    header.ownerId_ = account.userId();
    header.wrappedKey_ = aesEcbEncrypt(account.masterKey(), header.fileKey_);
    header.capsule_ = FileKeyCapsule::seal(header.fileKey_, *account.publicKey());
    return header;
}

FileHeader FileHeader::parseFields(const std::string& bytes)
{
    if (bytes.size() < Size)
        throw ContainerError("The file is too short to be an encrypted file: its header is incomplete.");
    FileHeader header;
    header.version_ = static_cast<std::uint32_t>(getBigEndian(bytes, VersionOffset, 4));
    header.ownerId_ = static_cast<std::int64_t>(getBigEndian(bytes, OwnerIdOffset, 8));
    header.fileId_ = bytes.substr(FileIdOffset, FileIdSize);
    header.capsule_ = bytes.substr(CapsuleOffset, CapsuleSize);
    header.wrappedKey_ = bytes.substr(WrappedKeyOffset, WrappedKeySize);
    return header;
}

FileHeader FileHeader::parse(const std::string& bytes, const UserAccount& account)
{
    FileHeader header = parseFields(bytes);
    if (account.userId() != header.ownerId_)
        return header;
    if (!allZero(header.wrappedKey_) && header.version_ != kCapsuleOnlyVersion)
        header.fileKey_ = aesEcbDecrypt(account.masterKey(), header.wrappedKey_);
    else
        header.fileKey_ = FileKeyCapsule::openCapsule(header.capsule_, *account.secretKey());
    return header;
}

std::string FileHeader::toBytes() const
{
    std::string out;
    out.reserve(Size);
    out.append(Magic, std::strlen(Magic));
    putBigEndian(out, version_, 4);
    putBigEndian(out, static_cast<std::uint64_t>(ownerId_), 8);
    out += fileId_;
    out += capsule_;
    out.append(Filler, std::strlen(Filler));
    out += wrappedKey_;
    if (out.size() != ZeroFillOffset)
        throw ContainerError("The file header has fields of the wrong size.");
    out.resize(Size, '\0');
    return out;
}

std::string FileHeader::fileIdText() const
{
    return base64UrlEncode(fileId_);
}

std::string FileHeader::keyHash() const
{
    return base64Encode(sha256(base64Encode(capsule_)));
}

bool FileHeader::hasFileKey() const
{
    return !allZero(fileKey_);
}

void FileHeader::setFileKey(const std::string& fileKey)
{
    fileKey_ = FileKeyCapsule::normaliseKey(fileKey);
}
