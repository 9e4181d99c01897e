/*
 * Implements the tool's commands. Each operation reads a fixed number of input lines, decodes and
 * size-checks them through ToolInput, performs one key or capsule operation and returns raw bytes,
 * which run prints as one Base64 line. The header command instead reads the first FileHeader::Size
 * bytes of a file and prints its fields as JSON. run maps exceptions to exit statuses: WrongKey to
 * WrongKeyStatus, and anything else, BadInput included, to BadInputStatus with the message on one
 * line.
 */
#include "tools/VelmoraTool.h"

#include "container/ContainerError.h"
#include "container/FileHeader.h"
#include "container/FileKeyCapsule.h"
#include "pre/Capsule.h"
#include "pre/KeyMessage.h"
#include "pre/PublicKey.h"
#include "pre/ReEncryptedCapsule.h"
#include "pre/ReEncryption.h"
#include "pre/ReEncryptionKey.h"
#include "pre/SecretKey.h"
#include "pre/TextEncoding.h"
#include "tools/ToolInput.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace {

// A capsule opened with the wrong secret key: the one failure reported with its own status.
class WrongKey : public std::runtime_error {
public:
    WrongKey()
        : std::runtime_error("wrong key")
    {
    }
};

std::string readAll(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

SecretKey secretKeyFrom(const ToolInput& input, std::size_t index)
{
    return SecretKey::fromSeed(input.seedText(index));
}

// A ContainerError from normaliseKey means the opened message is not a file key, and it becomes
// WrongKey so that run reports WrongKeyStatus rather than bad input.
std::string fileKeyOf(const std::string& openedMessage)
{
    try {
        return FileKeyCapsule::normaliseKey(openedMessage);
    } catch (const ContainerError&) {
        throw WrongKey();
    }
}

std::string pubkey(const ToolInput& input)
{
    input.expectLines(1);
    return PublicKey::fromSecret(secretKeyFrom(input, 0)).toBytes();
}

std::string rekey(const ToolInput& input)
{
    input.expectLines(2);
    const SecretKey owner = secretKeyFrom(input, 0);
    const PublicKey recipient = PublicKey::fromPeerBytes(input.bytes(1, PublicKey::kEncodedSize, "public key"));
    return makeReEncryptionKey(owner, recipient).toBytes();
}

std::string seal(const ToolInput& input)
{
    input.expectLines(2);
    const PublicKey owner = PublicKey::fromBytes(input.bytes(0, PublicKey::kEncodedSize, "public key"));
    const std::string fileKey = input.bytes(1, FileKeyCapsule::KeySize, "file key");
    return FileKeyCapsule::seal(fileKey, owner);
}

std::string open(const ToolInput& input)
{
    input.expectLines(2);
    const SecretKey owner = secretKeyFrom(input, 0);
    const Capsule capsule = Capsule::fromBytes(input.bytes(1, Capsule::kEncodedSize, "capsule"));
    return fileKeyOf(capsule.open(owner).toBytes());
}

std::string reencrypt(const ToolInput& input)
{
    input.expectLines(2);
    // Both values only pass their size checks here; reEncryptCapsule takes them as raw bytes.
    const std::string rk = input.bytes(0, ReEncryptionKey::kEncodedSize, "re-encryption key");
    const std::string capsule = input.bytes(1, Capsule::kEncodedSize, "capsule");
    return reEncryptCapsule(rk, capsule);
}

std::string openReEncrypted(const ToolInput& input)
{
    input.expectLines(2);
    const SecretKey recipient = secretKeyFrom(input, 0);
    const ReEncryptedCapsule capsule =
        ReEncryptedCapsule::fromBytes(input.bytes(1, ReEncryptedCapsule::kEncodedSize, "re-encrypted capsule"));
    return fileKeyOf(capsule.open(recipient).toBytes());
}

std::string headerJson(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw BadInput("cannot open " + path);
    // Only the header's bytes are read, and gcount trims the buffer for a shorter file so that the
    // length check below sees the true count.
    std::string bytes(FileHeader::Size, '\0');
    file.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    if (bytes.size() < FileHeader::Size)
        throw BadInput(path + " is shorter than the 4096-byte header of an encrypted file");
    const FileHeader header = FileHeader::parseFields(bytes);
    // Base64 and Base64URL texts need no JSON escaping; the id is written as a 64-bit integer.
    std::ostringstream json;
    json << "{\"version\":" << header.version() << ",\"owner_id\":" << header.ownerId() << ",\"file_id\":\""
         << header.fileIdText() << "\",\"key_hash\":\"" << header.keyHash() << "\"}";
    return json.str();
}

} // namespace

std::string VelmoraTool::usage()
{
    return "usage: velmora-tool pubkey|rekey|seal|open|reencrypt|open-reencrypted (values on standard input), "
           "or velmora-tool header FILE";
}

// The header command takes one path and no standard input. Every other command takes no argument
// after its name, and usage errors are BadInput like any other.
int VelmoraTool::run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) const
{
    try {
        if (args.empty())
            throw BadInput(usage());
        const std::string& command = args[0];
        if (command == "header") {
            if (args.size() != 2)
                throw BadInput(usage());
            out << headerJson(args[1]) << '\n';
            return Ok;
        }
        if (args.size() != 1)
            throw BadInput(usage());

        std::string (*operation)(const ToolInput&) = nullptr;
        if (command == "pubkey")
            operation = pubkey;
        else if (command == "rekey")
            operation = rekey;
        else if (command == "seal")
            operation = seal;
        else if (command == "open")
            operation = open;
        else if (command == "reencrypt")
            operation = reencrypt;
        else if (command == "open-reencrypted")
            operation = openReEncrypted;
        else
            throw BadInput("unknown command \"" + command + "\"; " + usage());

        // Standard input is read only once the command is known, so a usage error never waits on
        // it.
        const ToolInput input(readAll(in));
        out << base64Encode(operation(input)) << '\n';
        return Ok;
    } catch (const WrongKey& e) {
        err << e.what() << '\n';
        return WrongKeyStatus;
    } catch (const std::exception& e) {
        // Decoder and engine errors (values off the curve, wrong lengths) are bad input too.
        std::string message = e.what();
        // Line breaks in engine messages become spaces so that the error stays on one line.
        for (char& c : message) {
            if (c == '\n' || c == '\r')
                c = ' ';
        }
        err << "velmora-tool: " << message << '\n';
        return BadInputStatus;
    }
}
