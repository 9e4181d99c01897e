// libFuzzer target: header parsing (both format versions), the authenticated payload's chunks
// and the decoders of capsules and keys must reject any input with an exception, never read out
// of bounds or crash. The first input byte picks the target; bit 7 asks for the rest to be cut
// or padded to the exact encoded length, so that mutations reach the decoders behind the length
// checks.
#include "container/AuthenticatedChunks.h"
#include "container/ContainerError.h"
#include "container/FileHeader.h"
#include "container/FileKeyCapsule.h"
#include "pre/Capsule.h"
#include "pre/PublicKey.h"
#include "pre/ReEncryptedCapsule.h"
#include "pre/ReEncryption.h"
#include "pre/ReEncryptionKey.h"
#include "pre/UserAccount.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

namespace {

const UserAccount& account()
{
    static const std::unique_ptr<UserAccount> signedIn = [] {
        auto a = std::make_unique<UserAccount>();
        web::json::value response = web::json::value::object();
        response[U("public_key_required")] = web::json::value::boolean(true);
        response[U("api_key")] = web::json::value::string(U("fuzz"));
        response[U("user_id")] = web::json::value::number(42);
        a->openKeys(response, "fuzz@example.com", "fuzz");
        return a;
    }();
    return *signedIn;
}

std::string sized(std::string bytes, bool exact, std::size_t length)
{
    if (exact)
        bytes.resize(length, '\0');
    return bytes;
}

void claimOwner(std::string& input, const UserAccount& user)
{
    const std::uint64_t id = static_cast<std::uint64_t>(user.userId());
    for (int k = 0; k < 8; ++k)
        input[FileHeader::OwnerIdOffset + k] = static_cast<char>(id >> (56 - 8 * k));
}

// Gives the input a Velmora magic and the version's fixed parts, so that mutations get past the
// first checks into the fields.
void frame(std::string& input, std::uint32_t version)
{
    input.replace(FileHeader::MagicOffset, 16, FileHeader::Magic);
    for (int k = 0; k < 4; ++k)
        input[FileHeader::VersionOffset + k] = static_cast<char>(version >> (24 - 8 * k));
    if (version == FileHeader::Version1) {
        input.replace(FileHeader::FillerOffset, 16, FileHeader::Filler);
        input.replace(FileHeader::ZeroFillOffset, FileHeader::Size - FileHeader::ZeroFillOffset,
                      FileHeader::Size - FileHeader::ZeroFillOffset, '\0');
    }
}

void headerTarget(const std::string& bytes, bool ownerPath, std::uint32_t version)
{
    const UserAccount& user = account();
    std::string input = bytes;
    if (input.size() >= FileHeader::Size && (bytes[0] & 1))
        frame(input, version);
    if (ownerPath && input.size() >= FileHeader::Size) {
        // Claim the signed-in user; for version 1 also drop the wrapped key, so that the
        // capsule gets opened.
        claimOwner(input, user);
        if (version == FileHeader::Version1)
            input.replace(FileHeader::WrappedKeyOffset, FileHeader::WrappedKeySize, FileHeader::WrappedKeySize, '\0');
    }
    const FileHeader header = FileHeader::parse(input, user);
    if (header.toBytes().size() != FileHeader::Size || header.fileKey().size() != FileHeader::FileKeySize)
        std::abort();
    (void)header.keyHash();
    (void)header.fileIdText();
    if (header.isAuthenticated()) {
        FileHeader withKey = header;
        withKey.setFileKey(std::string(32, '\x5a'));
        try {
            withKey.verify();
            std::abort(); // a tag forged without the key must never verify
        } catch (const ContainerError&) {
        }
    }
}

// A sealed payload of arbitrary bytes: sizes are judged and every chunk fails its tag.
void payloadTarget(const std::string& sealed)
{
    AuthenticatedChunks chunks(std::string(32, '\x11'));
    const std::uint64_t count = AuthenticatedChunks::chunkCount(sealed.size());
    std::string plain(AuthenticatedChunks::ChunkSize, '\0');
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t length = AuthenticatedChunks::sealedLength(i, sealed.size());
        chunks.open(i, i + 1 == count,
                    reinterpret_cast<const unsigned char*>(sealed.data()) + i * AuthenticatedChunks::SealedChunkSize,
                    length, reinterpret_cast<unsigned char*>(&plain[0]));
    }
}

// Whatever is sealed opens back to the same bytes, under the same index and flag only.
void roundTripTarget(const std::string& plain)
{
    const std::string bytes = plain.substr(0, AuthenticatedChunks::ChunkSize);
    AuthenticatedChunks chunks(std::string(32, '\x22'));
    std::string sealed(bytes.size() + AuthenticatedChunks::TagSize, '\0');
    auto* s = reinterpret_cast<unsigned char*>(&sealed[0]);
    chunks.seal(7, true, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), s);
    std::string opened(bytes.size(), '\0');
    chunks.open(7, true, s, sealed.size(), reinterpret_cast<unsigned char*>(&opened[0]));
    if (opened != bytes)
        std::abort();
    try {
        chunks.open(7, false, s, sealed.size(), reinterpret_cast<unsigned char*>(&opened[0]));
        std::abort();
    } catch (const ContainerError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool exact = (data[0] & 0x80) != 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 11) {
        case 0:
            headerTarget(sized(rest, exact, FileHeader::Size), false, FileHeader::Version1);
            break;
        case 1:
            headerTarget(sized(rest, exact, FileHeader::Size), true, FileHeader::Version1);
            break;
        case 7:
            headerTarget(sized(rest, exact, FileHeader::Size), false, FileHeader::Version2);
            break;
        case 8:
            headerTarget(sized(rest, exact, FileHeader::Size), true, FileHeader::Version2);
            break;
        case 9:
            payloadTarget(rest);
            break;
        case 10:
            roundTripTarget(rest);
            break;
        case 2:
            (void)Capsule::fromBytes(sized(rest, exact, Capsule::kEncodedSize)).toBytes();
            break;
        case 3:
            (void)FileKeyCapsule::openReEncrypted(sized(rest, exact, ReEncryptedCapsule::kEncodedSize),
                                                  *account().secretKey());
            break;
        case 4:
            (void)PublicKey::fromBytes(sized(rest, exact, PublicKey::kEncodedSize)).toBytes();
            break;
        case 5:
            (void)ReEncryptionKey::fromBytes(sized(rest, exact, ReEncryptionKey::kEncodedSize)).toBytes();
            break;
        case 6: {
            const std::string input = sized(rest, exact, ReEncryptionKey::kEncodedSize + Capsule::kEncodedSize);
            const std::size_t split = std::min(input.size(), ReEncryptionKey::kEncodedSize);
            (void)reEncryptCapsule(input.substr(0, split), input.substr(split));
            break;
        }
        }
    } catch (const std::exception&) {
        // Rejected input: the expected outcome.
    }
    return 0;
}
