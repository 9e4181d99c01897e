// The authenticated ".velm" format: every change to a file is refused with nothing written,
// the chunk layout at its edges, older files still open and can be rewritten, and the worked
// example of docs/format.md.
#include "container/AuthenticatedChunks.h"
#include "container/AuthenticatedPayload.h"
#include "container/DamagedFile.h"
#include "container/FileHeader.h"
#include "container/FileKeySchedule.h"
#include "container/ShareableFile.h"

#include "ContainerTestSupport.h"
#include "pre/AesKeyWrap.h"
#include "tests/support/TestBytes.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

namespace {

// Payload offset: chunk k of a file starts at kHeader + k * kSealed.
constexpr std::size_t kHeader = FileHeader::Size;
// A full chunk as stored is 65536 plaintext bytes plus a 16-byte tag, 65552 bytes in all, as the
// layout cases below confirm.
constexpr std::size_t kSealed = AuthenticatedChunks::SealedChunkSize;

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Streaming the whole buffer keeps binary fixture bytes, NULs included, unchanged.
    text << in.rdbuf();
    return text.str();
}

class AuthenticatedFormat : public ::testing::Test {
protected:
    // Both accounts are created once for the whole suite and held in raw static pointers, so
    // TearDownTestSuite must delete them; every test in the suite shares them.
    static void SetUpTestSuite()
    {
        owner = makeSignedInAccount(501).release();
        recipient = makeSignedInAccount(502).release();
    }
    static void TearDownTestSuite()
    {
        delete owner;
        delete recipient;
    }
    // An invalid temporary directory stops the test before any path is built from it.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString pathOf(const std::string& name) const { return dir.filePath(QString::fromStdString(name)); }

    // Encrypts `plain` as `name` for the owner and removes the plain file; returns the bytes of
    // the ".velm" file and its path.
    std::string encrypt(const std::string& name, const std::string& plain, std::string& velmPath)
    {
        // Removing the plain file afterwards lets a later decrypt recreate it and keeps it out of
        // the directory listings that tests compare.
        EXPECT_TRUE(writeWholeFile(pathOf(name), plain));
        ShareableFile file(owner, pathOf(name).toStdString(), nullptr);
        EXPECT_TRUE(file.encrypt()) << file.lastError();
        EXPECT_TRUE(QFile::remove(pathOf(name)));
        velmPath = file.encryptedPath();
        return readWholeFile(QString::fromStdString(velmPath));
    }

    // Decrypts as `who` with an in-process key server that holds the owner's re-encryption key
    // for the recipient. Returns whether it succeeded; `error` gets lastError().
    bool decryptAs(const UserAccount& who, const std::string& velmPath, std::string& error)
    {
        InProcessKeyServer server(who);
        // The owner-to-recipient re-encryption key is registered on every call, so the recipient
        // can open any file the owner encrypted.
        server.registerReEncryptionKey(*owner, *recipient);
        ShareableFile file(&who, velmPath, nullptr);
        const bool ok = file.decrypt(server);
        // lastError is copied out before the ShareableFile is destroyed at return.
        error = file.lastError();
        return ok;
    }

    static UserAccount* owner;
    static UserAccount* recipient;
    QTemporaryDir dir;
};

UserAccount* AuthenticatedFormat::owner = nullptr;
UserAccount* AuthenticatedFormat::recipient = nullptr;

TEST_F(AuthenticatedFormat, EdgeSizesRoundTripForOwnerAndRecipient)
{
    // Sizes around the 65536-byte chunk edge and at sixteen chunks: 0 still gives one chunk
    // holding only a tag, 65537 puts one byte into a second chunk, and 16 * 65536 + 1 needs a
    // seventeenth.
    for (std::size_t size : {0, 1, 65535, 65536, 65537, 2 * 65536, 16 * 65536, 16 * 65536 + 1}) {
        for (const UserAccount* who : {owner, recipient}) {
            SCOPED_TRACE(std::to_string(size) + (who == owner ? " owner" : " recipient"));
            // Seeding with size + 1 gives each size its own bytes, so output left over from a
            // previous size would not match.
            const std::string plain = patternBytes(size, static_cast<unsigned>(size + 1));
            std::string velm;
            const std::string bytes = encrypt("edge.bin", plain, velm);
            // The file must be exactly the fixed header plus the sealed payload, with nothing
            // appended.
            EXPECT_EQ(bytes.size(), kHeader + AuthenticatedChunks::sealedSize(size));
            std::string error;
            ASSERT_TRUE(decryptAs(*who, velm, error)) << error;
            EXPECT_EQ(readWholeFile(pathOf("edge.bin")), plain);
            // Removing both files leaves the directory empty for the next size and account.
            ASSERT_TRUE(QFile::remove(pathOf("edge.bin")));
            ASSERT_TRUE(QFile::remove(QString::fromStdString(velm)));
        }
    }
}

// One way of altering an encrypted file: change edits its bytes in place, with otherFile holding a
// second file by the same owner; message must appear in lastError; byRecipient makes the recipient
// attempt the decrypt instead of the owner.
struct Tampering {
    const char* what;
    std::function<void(std::string& file, const std::string& otherFile)> change;
    const char* message; // what lastError() must say
    bool byRecipient = false;
};

void flip(std::string& bytes, std::size_t at)
{
    // Toggling the lowest bit is the smallest change that still alters the byte at the given
    // offset.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
}

// Where chunk k of the three-chunk file starts.
std::size_t chunk(std::size_t k)
{
    return kHeader + k * kSealed;
}

// Every change made to the three-chunk file, and what the refusal says.
std::vector<Tampering> tamperings()
{
    // Almost every change ends in this one message; only the unknown version and the changed owner
    // id are refused with other wording.
    const char* damaged = "changed or damaged and was not decrypted";
    // Worked offsets: kHeader + 70000 lies in chunk 1 because a sealed chunk is 65552 bytes;
    // chunk(1) - 1 is the last byte of chunk 0, where its tag sits; chunk(2) + 7 leaves seven
    // bytes of the third chunk, fewer than a tag; and the last four entries repeat header and
    // payload changes for the recipient, whose key comes through re-encryption.
    return {
        {"first payload byte", [](std::string& f, const std::string&) { flip(f, kHeader); }, damaged},
        {"middle payload byte", [](std::string& f, const std::string&) { flip(f, kHeader + 70000); }, damaged},
        {"last byte", [](std::string& f, const std::string&) { flip(f, f.size() - 1); }, damaged},
        {"a tag byte", [](std::string& f, const std::string&) { flip(f, chunk(1) - 1); }, damaged},
        {"cut by one byte", [](std::string& f, const std::string&) { f.pop_back(); }, damaged},
        {"cut at a chunk boundary", [](std::string& f, const std::string&) { f.resize(chunk(2)); }, damaged},
        {"cut to the first chunk", [](std::string& f, const std::string&) { f.resize(chunk(1)); }, damaged},
        {"cut inside a tag", [](std::string& f, const std::string&) { f.resize(chunk(2) + 7); }, damaged},
        {"header only", [](std::string& f, const std::string&) { f.resize(kHeader); }, damaged},
        {"one byte appended", [](std::string& f, const std::string&) { f += 'x'; }, damaged},
        {"a chunk appended again", [](std::string& f, const std::string&) { f += f.substr(chunk(1), kSealed); },
         damaged},
        {"two chunks swapped",
         [](std::string& f, const std::string&) {
             // Chunk 0 is saved first; without the copy, the second replace would write chunk 1
             // back onto itself.
             const std::string first = f.substr(chunk(0), kSealed);
             f.replace(chunk(0), kSealed, f.substr(chunk(1), kSealed));
             f.replace(chunk(1), kSealed, first);
         },
         damaged},
        {"a chunk from another file of the owner",
         [](std::string& f, const std::string& other) {
             // Same owner, same position and same length, so only the file the chunk came from
             // differs.
             f.replace(chunk(1), kSealed, other.substr(chunk(1), kSealed));
         },
         damaged},
        {"version relabelled 1", [](std::string& f, const std::string&) { f[19] = 1; }, damaged},
        {"version 3", [](std::string& f, const std::string&) { f[19] = 3; }, "version 3"},
        {"owner id", [](std::string& f, const std::string&) { flip(f, 27); }, "did not give a key"},
        {"file id", [](std::string& f, const std::string&) { flip(f, 30); }, damaged},
        {"capsule", [](std::string& f, const std::string&) { flip(f, 1000); }, damaged},
        {"salt", [](std::string& f, const std::string&) { flip(f, 2200); }, damaged},
        {"wrapped key", [](std::string& f, const std::string&) { flip(f, 2240); }, damaged},
        {"zero fill", [](std::string& f, const std::string&) { flip(f, 3000); }, damaged},
        {"header tag", [](std::string& f, const std::string&) { flip(f, 4090); }, damaged},
        {"salt, for the recipient", [](std::string& f, const std::string&) { flip(f, 2200); }, damaged, true},
        {"wrapped key, for the recipient", [](std::string& f, const std::string&) { flip(f, 2240); }, damaged, true},
        {"file id, for the recipient", [](std::string& f, const std::string&) { flip(f, 30); }, damaged, true},
        {"payload, for the recipient", [](std::string& f, const std::string&) { flip(f, kHeader + 5); }, damaged, true},
    };
}

// A file of three chunks (64 KiB, 64 KiB, 1000 bytes): chunk k starts at 4096 + k * 65552.
TEST_F(AuthenticatedFormat, EveryTamperingIsRefusedWithNothingWritten)
{
    // 2 * 65536 + 1000 = 132072 bytes seal to chunks of 65552, 65552 and 1016 bytes, so end = 4096
    // + 132120 = 136216.
    const std::size_t plainSize = 2 * 65536 + 1000;
    const std::size_t end = kHeader + AuthenticatedChunks::sealedSize(plainSize);
    std::string velm;
    std::string otherVelm;
    const std::string original = encrypt("victim.bin", patternBytes(plainSize, 7), velm);
    // A second file of the same size from the same owner supplies the foreign chunk for the splice
    // case.
    const std::string otherFile = encrypt("other.bin", patternBytes(plainSize, 8), otherVelm);
    ASSERT_EQ(original.size(), end);
    for (const Tampering& c : tamperings()) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy of the untouched bytes, so changes never add up
        // across cases.
        std::string bytes = original;
        c.change(bytes, otherFile);
        ASSERT_TRUE(writeWholeFile(QString::fromStdString(velm), bytes));
        // The listing is taken after the altered file is written, so the only possible difference
        // is a decrypted output or a leftover temporary file.
        const QStringList before = directoryEntries(dir.path());
        std::string error;
        EXPECT_FALSE(decryptAs(c.byRecipient ? *recipient : *owner, velm, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(directoryEntries(dir.path()), before) << "no output, no temporary file";
    }
    // The untouched file still opens: the refusals came from the changes.
    ASSERT_TRUE(writeWholeFile(QString::fromStdString(velm), original));
    std::string error;
    // Without this final successful decrypt, a file that could never be opened would pass every
    // case above.
    EXPECT_TRUE(decryptAs(*owner, velm, error)) << error;
    EXPECT_EQ(readWholeFile(pathOf("victim.bin")), patternBytes(plainSize, 7));
}

TEST(AuthenticatedChunksLayout, SizesNoncesAndImpossibleLengths)
{
    struct Case {
        std::uint64_t plain;
        std::uint64_t sealed;
        std::uint64_t chunks;
    };
    for (const Case& c :
         {Case{0, 16, 1}, Case{1, 17, 1}, Case{65535, 65551, 1}, Case{65536, 65552, 1}, Case{65537, 65569, 2},
          Case{131072, 131104, 2}, Case{1ull << 30, (1ull << 30) + 16 * 16384, 16384}}) {
        // sealedSize adds one 16-byte tag per started 65536-byte chunk, and one even for empty
        // input: 65537 gives 65537 + 2 * 16 = 65569.
        EXPECT_EQ(AuthenticatedChunks::sealedSize(c.plain), c.sealed) << c.plain;
        // chunkCount works backwards from the stored length and must give back the chunk count for
        // every length sealedSize can produce.
        EXPECT_EQ(AuthenticatedChunks::chunkCount(c.sealed), c.chunks) << c.plain;
    }
    // Shorter than a tag, a tag's worth cut off a second chunk, an empty chunk after a full one.
    for (std::uint64_t impossible : {0ull, 15ull, 65552ull + 15, 65552ull + 16, 2 * 65552ull + 3}) {
        // No plaintext size seals to these lengths, so chunkCount throws DamagedFile instead of
        // returning a count; 2 * 65552 + 3, for example, leaves three bytes, less than a tag.
        EXPECT_THROW(AuthenticatedChunks::chunkCount(impossible), DamagedFile) << impossible;
    }
    // The 12-byte nonce holds the chunk index big-endian, ending at byte 10, followed by a byte
    // that is 1 only for the last chunk: index 0x0102 marked last gives ...010201, index 7 not
    // last gives ...0700.
    EXPECT_EQ(toHex(std::string(reinterpret_cast<const char*>(AuthenticatedChunks::nonce(0x0102, true).data()), 12)),
              "000000000000000000010201");
    EXPECT_EQ(toHex(std::string(reinterpret_cast<const char*>(AuthenticatedChunks::nonce(7, false).data()), 12)),
              "000000000000000000000700");
}

TEST(AuthenticatedPayloadStream, SameBytesWhateverTheNumberOfThreads)
{
    const std::string key(32, 'p');
    // 3 * 1048576 + 12345 bytes make 48 full chunks and a partial 49th, so the last chunk is
    // shorter than the rest.
    const std::string plain = patternBytes(3 * 1024 * 1024 + 12345, 5);
    std::string reference;
    for (std::size_t workers : {1, 2, 5}) {
        SCOPED_TRACE(workers);
        QByteArray in = QByteArray::fromStdString(plain);
        QBuffer input(&in);
        QByteArray sealed;
        QBuffer output(&sealed);
        ASSERT_TRUE(input.open(QIODevice::ReadOnly));
        ASSERT_TRUE(output.open(QIODevice::WriteOnly));
        AuthenticatedPayload payload(key, workers);
        payload.encrypt(input, output);
        // The single-worker output becomes the reference that the 2- and 5-worker runs must match
        // byte for byte.
        if (reference.empty())
            reference = sealed.toStdString();
        EXPECT_EQ(sealed.toStdString(), reference);

        QBuffer sealedInput(&sealed);
        ASSERT_TRUE(sealedInput.open(QIODevice::ReadOnly));
        QByteArray opened;
        QBuffer openedOutput(&opened);
        ASSERT_TRUE(openedOutput.open(QIODevice::WriteOnly));
        // The same payload object opens what it sealed; the sealed length is passed in explicitly
        // and not read from the device.
        payload.decrypt(sealedInput, static_cast<std::uint64_t>(sealed.size()), openedOutput);
        EXPECT_EQ(opened.toStdString(), plain);
    }
}

// The older format: the fixture was written by the release before the authenticated format,
// with the account material (as kept after a sign-in) needed to open it.
class OlderFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const std::string fixtures = std::string(VELMORA_TEST_DATA_DIR) + "/container/v1/";
        const web::json::value kept =
            web::json::value::parse(utility::conversions::to_string_t(readText(fixtures + "account.json")));
        const std::string login = utility::conversions::to_utf8string(kept.at(U("login")).as_string());
        const std::string password = utility::conversions::to_utf8string(kept.at(U("password")).as_string());
        // The password key is derived from the password and the kept material, then opens the kept
        // keys for that login as after a sign-in.
        account.openKeptKeys(kept, login, UserAccount::passwordKeyFor(password, kept));
        plain = readText(fixtures + "legacy.txt");
        original = readText(fixtures + kFixtureName);
        // A fixture of the wrong size stops setup before any test compares decrypted text.
        ASSERT_EQ(plain.size(), 5000u);
        // Only a copy in the temporary directory is opened, so upgrades rewrite the copy and never
        // the fixture itself.
        velm = dir.filePath(kFixtureName).toStdString();
        ASSERT_TRUE(writeWholeFile(QString::fromStdString(velm), original));
    }

    static constexpr const char* kFixtureName = "legacy.txt.nruViFcWj3z9.velm";
    QTemporaryDir dir;
    UserAccount account;
    std::string plain;
    std::string original;
    std::string velm;
};

TEST_F(OlderFormat, FileOfThePreviousReleaseStillOpens)
{
    ShareableFile file(&account, velm, nullptr);
    ASSERT_TRUE(file.headerError().empty()) << file.headerError();
    EXPECT_EQ(file.header().version(), 1u);
    EXPECT_TRUE(file.usesOlderFormat());
    InProcessKeyServer server(account);
    ASSERT_TRUE(file.decrypt(server)) << file.lastError();
    EXPECT_EQ(readWholeFile(dir.filePath("legacy.txt")), plain);
    // The owner opens the file without a single re-encryption call to the key server.
    EXPECT_EQ(server.reEncryptCalls, 0);
}

TEST_F(OlderFormat, UpgradeRewritesTheSameFileInTheCurrentFormat)
{
    ShareableFile older(&account, velm, nullptr);
    ASSERT_TRUE(older.upgrade()) << older.lastError();
    // The upgrade replaces the file under the same name; the listing shows no temporary or backup
    // file left behind.
    EXPECT_EQ(directoryEntries(dir.path()), QStringList{kFixtureName}) << "replaced in place, nothing else left";

    const std::string rewritten = readWholeFile(QString::fromStdString(velm));
    // Magic, owner id, file id and capsule are where the key server and grants expect them.
    EXPECT_EQ(rewritten.substr(20, 2197 - 20), original.substr(20, 2197 - 20));
    ShareableFile current(&account, velm, nullptr);
    ASSERT_TRUE(current.headerError().empty()) << current.headerError();
    EXPECT_EQ(current.header().version(), 2u);
    EXPECT_FALSE(current.usesOlderFormat());
    // Equal encrypted-key hash and file key show the upgrade keeps the existing key and does not
    // make a new one.
    EXPECT_EQ(current.encryptedKeyHash(), older.encryptedKeyHash());
    EXPECT_EQ(current.header().fileKey(), older.header().fileKey());
    InProcessKeyServer server(account);
    ASSERT_TRUE(current.decrypt(server)) << current.lastError();
    EXPECT_EQ(readWholeFile(dir.filePath("legacy.txt")), plain);
}

TEST_F(OlderFormat, UpgradeThatCannotCompleteLeavesTheOriginal)
{
    // A damaged older file: its last padding does not verify, found only at the end.
    std::string damaged = original;
    flip(damaged, damaged.size() - 20);
    ASSERT_TRUE(writeWholeFile(QString::fromStdString(velm), damaged));
    ShareableFile file(&account, velm, nullptr);
    // The fault lies 20 bytes from the end, so upgrade must read the whole old file before
    // replacing it; the damaged bytes stay as they were and no extra file appears.
    EXPECT_FALSE(file.upgrade());
    EXPECT_EQ(readWholeFile(QString::fromStdString(velm)), damaged);
    EXPECT_EQ(directoryEntries(dir.path()), QStringList{kFixtureName});

    // Someone else's file is not theirs to rewrite.
    ASSERT_TRUE(writeWholeFile(QString::fromStdString(velm), original));
    const auto stranger = makeSignedInAccount(999);
    ShareableFile notTheirs(stranger.get(), velm, nullptr);
    // An account with a different id is refused, and the file stays byte for byte as written.
    EXPECT_FALSE(notTheirs.upgrade());
    EXPECT_EQ(readWholeFile(QString::fromStdString(velm)), original);
}

TEST_F(OlderFormat, CurrentFileRelabelledAsOlderIsRefused)
{
    std::string current = original;
    {
        // The inner block destroys the upgrading ShareableFile before the relabelled copies are
        // opened.
        ShareableFile older(&account, velm, nullptr);
        ASSERT_TRUE(older.upgrade()) << older.lastError();
        current = readWholeFile(QString::fromStdString(velm));
    }
    // Two 4-byte labels go over the version field at offsets 16 to 19, the binary value 1 and the
    // text "1000"; both must be refused as damaged, not opened as the older format.
    for (const std::string& label : {std::string("\0\0\0\x01", 4), std::string("1000")}) {
        std::string relabelled = current;
        relabelled.replace(16, 4, label);
        ASSERT_TRUE(writeWholeFile(QString::fromStdString(velm), relabelled));
        ShareableFile file(&account, velm, nullptr);
        InProcessKeyServer server(account);
        EXPECT_FALSE(file.decrypt(server));
        EXPECT_NE(file.lastError().find("changed or damaged"), std::string::npos) << file.lastError();
        EXPECT_EQ(directoryEntries(dir.path()), QStringList{kFixtureName});
    }
}

// docs/format.md carries a worked example ("name = hex" lines) that another implementation can
// check itself against; this test recomputes every value from the example's inputs.
TEST(FormatDocument, WorkedExampleIsWhatThisCodeWrites)
{
    const std::string doc = readText(std::string(VELMORA_SOURCE_DIR) + "/docs/format.md");
    std::map<std::string, std::string> values;
    // A line counts when a lowercase name made of letters and inner spaces is followed by " = "
    // and a hex string, a double-quoted string or digits; decimal values also match the hex
    // branch, which captures the same text. A later line with the same name overwrites an earlier
    // one.
    const std::regex line(R"(^\s*([a-z][a-z ]*[a-z])\s*= ([0-9a-f]+|"[^"]*"|[0-9]+)\s*$)");
    std::istringstream lines(doc);
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line))
            values[m[1]] = m[2];
    }
    // Every name read below must be present; otherwise values[name] would silently give an empty
    // string.
    for (const char* name : {"master key", "file key", "salt", "owner id", "file id", "plaintext", "wrapped key",
                             "header key", "payload key", "header tag", "payload"})
        ASSERT_TRUE(values.count(name)) << "docs/format.md lacks \"" << name << " = ...\"";

    const std::string fileKey = fromHex(values["file key"]);
    const std::string salt = fromHex(values["salt"]);
    std::string capsule(FileHeader::CapsuleSize, '\0');
    for (std::size_t i = 0; i < capsule.size(); ++i)
        capsule[i] = static_cast<char>(i % 251); // the example's stand-in capsule
    FileHeader header;
    header.setVersion(FileHeader::Version2);
    header.setOwnerId(std::stoll(values["owner id"]));
    header.setFileId(fromHex(values["file id"]));
    header.setCapsule(capsule);
    header.setSalt(salt);
    // The wrapped key comes from AES key wrap of the file key under the master key and must match
    // the documented hex.
    header.setWrappedKey(aesKeyWrap(fromHex(values["master key"]), fileKey));
    header.setFileKey(fileKey);
    EXPECT_EQ(toHex(header.wrappedKey()), values["wrapped key"]);
    // The header and payload keys are derived from the file key and the salt alone.
    const FileKeySchedule keys(fileKey, salt);
    EXPECT_EQ(toHex(keys.headerKey()), values["header key"]);
    EXPECT_EQ(toHex(keys.payloadKey()), values["payload key"]);
    // The documented header tag is compared with every serialized header byte from TagOffset to
    // the end.
    EXPECT_EQ(toHex(header.toBytes().substr(FileHeader::TagOffset)), values["header tag"]);

    const std::string quoted = values["plaintext"];
    // Strips the double quotes that the regex keeps around the plaintext.
    std::string plain = quoted.substr(1, quoted.size() - 2);
    AuthenticatedChunks chunks(keys.payloadKey());
    std::string sealed(plain.size() + AuthenticatedChunks::TagSize, '\0');
    // The plaintext is sealed as chunk 0 with the last-chunk flag, as in a one-chunk file, giving
    // its own length plus one tag.
    chunks.seal(0, true, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                reinterpret_cast<unsigned char*>(&sealed[0]));
    EXPECT_EQ(toHex(sealed), values["payload"]);
}

} // namespace
