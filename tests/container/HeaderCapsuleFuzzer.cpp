// libFuzzer target: header parsing and the decoders of capsules and keys must reject any input
// with an exception, never read out of bounds or crash. The first input byte picks the target;
// bit 7 asks for the rest to be cut or padded to the exact encoded length, so that mutations
// reach the decoders behind the length checks.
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

void headerTarget(const std::string& bytes, bool ownerPath)
{
    const UserAccount& user = account();
    std::string input = bytes;
    if (ownerPath && input.size() >= FileHeader::Size) {
        // Claim the signed-in user and drop the wrapped key: the capsule gets opened.
        const std::uint64_t id = static_cast<std::uint64_t>(user.userId());
        for (int k = 0; k < 8; ++k)
            input[FileHeader::OwnerIdOffset + k] = static_cast<char>(id >> (56 - 8 * k));
        input.replace(FileHeader::WrappedKeyOffset, FileHeader::WrappedKeySize, FileHeader::WrappedKeySize, '\0');
    }
    const FileHeader header = FileHeader::parse(input, user);
    if (header.toBytes().size() != FileHeader::Size || header.fileKey().size() != FileHeader::FileKeySize)
        std::abort();
    (void)header.keyHash();
    (void)header.fileIdText();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool exact = (data[0] & 0x80) != 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 7) {
        case 0:
            headerTarget(sized(rest, exact, FileHeader::Size), false);
            break;
        case 1:
            headerTarget(sized(rest, exact, FileHeader::Size), true);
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
