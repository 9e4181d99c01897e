/*
 * Tests FileHeader's fixed 4096-byte layouts for versions 1 and 2, and that parsing reads back
 * what toBytes wrote. They also cover how the owner recovers the file key through the wrapped key
 * or the capsule. Truncated, tampered, relabelled, unknown-version and foreign headers must be
 * rejected or yield no key. Two accounts, ids 7 and 8, are made once per suite and shared by every
 * test, since making one generates keys.
 */
#include "container/FileHeader.h"

#include "ContainerTestSupport.h"
#include "container/ContainerError.h"
#include "container/FileKeyCapsule.h"
#include "container/DamagedFile.h"
#include "container/FileKeySchedule.h"
#include "pre/Aes.h"
#include "pre/AesKeyWrap.h"
#include "pre/Digest.h"
#include "pre/RegistrationProof.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class FileHeaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Released into raw static pointers so they live across the whole suite; TearDownTestSuite
        // deletes them.
        owner = makeSignedInAccount(7).release();
        other = makeSignedInAccount(8).release();
    }
    static void TearDownTestSuite()
    {
        delete owner;
        delete other;
    }
    static UserAccount* owner;
    static UserAccount* other;
};

UserAccount* FileHeaderTest::owner = nullptr;
UserAccount* FileHeaderTest::other = nullptr;

// A header as the older format wrote it for `account`: version 1, the key under AES-ECB.
FileHeader olderHeader(const UserAccount& account)
{
    // The capsule and file id that create made stay as they are; only the version and the wrapped
    // key change to the older form.
    FileHeader header = FileHeader::create(account);
    header.setVersion(FileHeader::Version1);
    header.setWrappedKey(aesEcbEncrypt(account.masterKey(), header.fileKey()));
    return header;
}

TEST_F(FileHeaderTest, ToBytesWritesTheFixedLayout)
{
    // Fields are set by hand with no file key, so this checks the layout alone.
    FileHeader header;
    header.setVersion(1);
    header.setOwnerId(0x0102030405060708);
    header.setFileId("\x01\x02\x03\x04\x05\x06\x07\x08\x09");
    header.setCapsule(patternBytes(FileHeader::CapsuleSize, 3));
    header.setWrappedKey(patternBytes(32, 4));
    const std::string bytes = header.toBytes();

    // Version 1 layout: magic 0–16, big-endian version 16–20, big-endian owner id 20–28 and file
    // id 28–37. Then come the capsule 37–2197, filler 2197–2213 and wrapped key 2213–2245, with
    // zeros up to 4096.
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(bytes.substr(0, 16), "/nimbrelitefile/");
    EXPECT_EQ(bytes.substr(16, 4), std::string("\0\0\0\x01", 4));
    EXPECT_EQ(bytes.substr(20, 8), "\x01\x02\x03\x04\x05\x06\x07\x08");
    EXPECT_EQ(bytes.substr(28, 9), header.fileId());
    EXPECT_EQ(bytes.substr(37, 2160), header.capsule());
    EXPECT_EQ(bytes.substr(2197, 16), "0123456789012345");
    EXPECT_EQ(bytes.substr(2213, 32), header.wrappedKey());
    EXPECT_EQ(bytes.substr(2245), std::string(4096 - 2245, '\0'));
    // Nine id bytes encode to exactly twelve base64 characters with no padding.
    EXPECT_EQ(header.fileIdText(), "AQIDBAUGBwgJ");
}

TEST_F(FileHeaderTest, ParseFieldsReadsWhatToBytesWrote)
{
    FileHeader header;
    // Two's complement big-endian: -2 is written as seven 0xff bytes and then 0xfe.
    header.setOwnerId(-2); // signed 64-bit
    header.setFileId(patternBytes(9, 5));
    header.setCapsule(patternBytes(FileHeader::CapsuleSize, 6));
    header.setWrappedKey(patternBytes(32, 8));
    const std::string bytes = header.toBytes();
    EXPECT_EQ(bytes.substr(20, 8), std::string(7, '\xff') + "\xfe");

    // Bytes after the first 4096 belong to the payload and are ignored.
    const FileHeader parsed = FileHeader::parseFields(bytes + "payload bytes are not the header's");
    EXPECT_EQ(parsed.ownerId(), -2);
    // Version was never set, so 1 here shows that a default header writes version 1.
    EXPECT_EQ(parsed.version(), 1u);
    EXPECT_EQ(parsed.fileId(), header.fileId());
    EXPECT_EQ(parsed.capsule(), header.capsule());
    EXPECT_EQ(parsed.wrappedKey(), header.wrappedKey());
    // parseFields reads fields only and recovers no key.
    EXPECT_FALSE(parsed.hasFileKey());
    EXPECT_EQ(parsed.toBytes(), bytes);
}

TEST_F(FileHeaderTest, ParseRejectsAnIncompleteHeader)
{
    const std::string bytes = FileHeader().toBytes();
    // 4095 is one byte short of a header; both parseFields and parse must reject every size here.
    for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{4095}}) {
        EXPECT_THROW(FileHeader::parseFields(bytes.substr(0, size)), ContainerError) << size;
        EXPECT_THROW(FileHeader::parse(bytes.substr(0, size), *owner), ContainerError) << size;
    }
}

TEST_F(FileHeaderTest, KeyHashIsBase64OfTheDigestOfTheCapsuleText)
{
    FileHeader header;
    header.setCapsule(vectorBytes("scenario/capsule"));
    // The capsule and the expected hash are fixed reference values, so any change to how keyHash
    // is computed fails here.
    EXPECT_EQ(header.keyHash(), "g4AnAFYVyDqSu9jI1hnxK/rzcsRTHoJ3qwn/ojVq2og=");
}

TEST_F(FileHeaderTest, CreateWrapsAndSealsAFreshKeyForTheOwner)
{
    const FileHeader header = FileHeader::create(*owner);
    EXPECT_EQ(header.version(), 2u);
    EXPECT_TRUE(header.isAuthenticated());
    EXPECT_EQ(header.ownerId(), 7);
    EXPECT_EQ(header.fileKey().size(), 32u);
    EXPECT_TRUE(header.hasFileKey());
    EXPECT_EQ(header.salt().size(), 32u);
    EXPECT_EQ(header.fileIdText().size(), 12u);
    EXPECT_EQ(header.fileIdText().find('='), std::string::npos);
    // Version 2 wraps the key with AES key wrap, which adds 8 bytes: a 32-byte key becomes the
    // 40-byte field checked below.
    EXPECT_EQ(header.wrappedKey(), aesKeyWrap(owner->masterKey(), header.fileKey()));
    EXPECT_EQ(FileKeyCapsule::openCapsule(header.capsule(), *owner->secretKey()), header.fileKey());

    // The registration's proof that the owner made this capsule for this file; it stays out of
    // the file, so a header read back has none.
    EXPECT_TRUE(RegistrationProof::fromBytes(header.registrationProof())
                    .verifies(header.capsule(), header.fileIdText(), header.ownerId()));
    // The proof is not serialised, so a header parsed back has an empty one.
    EXPECT_TRUE(FileHeader::parse(header.toBytes(), *owner).registrationProof().empty());

    const FileHeader second = FileHeader::create(*owner);
    // The id, key and salt are random on each create.
    EXPECT_NE(second.fileId(), header.fileId());
    EXPECT_NE(second.fileKey(), header.fileKey());
    EXPECT_NE(second.salt(), header.salt());
}

TEST_F(FileHeaderTest, Version2LayoutKeepsTheSharedFieldsWhereVersion1HasThem)
{
    const FileHeader header = FileHeader::create(*owner);
    const std::string bytes = header.toBytes();
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(bytes.substr(0, 16), "/nimbrelitefile/");
    EXPECT_EQ(bytes.substr(16, 4), std::string("\0\0\0\x02", 4));
    EXPECT_EQ(bytes.substr(28, 9), header.fileId());
    EXPECT_EQ(bytes.substr(37, 2160), header.capsule());
    // Version 2 puts the salt where version 1 has its filler, follows it with the 40-byte wrapped
    // key and zeros to 4064. The last 32 bytes are an HMAC-SHA256 of everything before them.
    EXPECT_EQ(bytes.substr(2197, 32), header.salt());
    EXPECT_EQ(bytes.substr(2229, 40), header.wrappedKey());
    EXPECT_EQ(bytes.substr(2269, 4064 - 2269), std::string(4064 - 2269, '\0'));
    EXPECT_EQ(bytes.substr(4064),
              hmacSha256(FileKeySchedule(header.fileKey(), header.salt()).headerKey(), bytes.substr(0, 4064)));

    // The owner reads it back, key and all; the key hash the server knows is unchanged by the
    // format because it covers the capsule only.
    const FileHeader parsed = FileHeader::parse(bytes, *owner);
    EXPECT_EQ(parsed.fileKey(), header.fileKey());
    EXPECT_EQ(parsed.salt(), header.salt());
    EXPECT_EQ(parsed.keyHash(), header.keyHash());
    EXPECT_EQ(parsed.toBytes(), bytes);
}

TEST_F(FileHeaderTest, UpgradedHeaderKeepsTheFileAndChangesOnlyTheFormat)
{
    const FileHeader older = olderHeader(*owner);
    // An old header is parsed first so that the key is recovered, then upgraded; the capsule, id
    // and key hash must carry over unchanged.
    const FileHeader current = FileHeader::parse(older.toBytes(), *owner).upgraded(*owner);
    EXPECT_EQ(current.version(), 2u);
    EXPECT_EQ(current.fileId(), older.fileId());
    EXPECT_EQ(current.fileKey(), older.fileKey());
    EXPECT_EQ(current.capsule(), older.capsule());
    EXPECT_EQ(current.keyHash(), older.keyHash());
    EXPECT_EQ(FileHeader::parse(current.toBytes(), *owner).fileKey(), older.fileKey());
}

TEST_F(FileHeaderTest, Version1HeaderMustBeLaidOutAsVersion1WritesIt)
{
    const std::string good = olderHeader(*owner).toBytes();
    EXPECT_NO_THROW(FileHeader::parse(good, *owner));
    struct Case {
        const char* what;
        std::size_t at;
    };
    // Offset 2200 lies in the filler, 2245 is the first zero-fill byte and 4095 the last byte.
    // Flipping one bit in any of them must make parseFields throw DamagedFile.
    for (const Case& c : {Case{"filler", 2200}, Case{"zero fill", 2245}, Case{"last byte", 4095}}) {
        std::string bytes = good;
        bytes[c.at] = static_cast<char>(bytes[c.at] ^ 1);
        EXPECT_THROW(FileHeader::parseFields(bytes), DamagedFile) << c.what;
    }
    // A version-2 header relabelled as version 1 is never read as version 1.
    std::string relabelled = FileHeader::create(*owner).toBytes();
    // Byte 19 is the low byte of the big-endian version. Set to 1, the version 2 body fails the
    // version 1 checks, because its salt sits where the filler should be and its tag sits in the
    // zero tail.
    relabelled[19] = 1;
    EXPECT_THROW(FileHeader::parse(relabelled, *owner), DamagedFile);
    // The four ASCII characters "1000" over the binary version give the other version 1 marker,
    // which a version 2 body also fails.
    relabelled.replace(16, 4, "1000");
    EXPECT_THROW(FileHeader::parse(relabelled, *owner), DamagedFile);
}

TEST_F(FileHeaderTest, MagicAndVersionAreChecked)
{
    std::string bytes = FileHeader::create(*owner).toBytes();
    std::string notOurs = bytes;
    // Byte 3 lies inside the 16-byte magic.
    notOurs[3] = 'X';
    EXPECT_THROW(FileHeader::parseFields(notOurs), ContainerError);
    std::string future = bytes;
    future[19] = 3;
    try {
        FileHeader::parseFields(future);
        FAIL() << "version 3 was read";
    } catch (const ContainerError& e) {
        // The error for an unknown version must name the version it found.
        EXPECT_NE(std::string(e.what()).find("version 3"), std::string::npos) << e.what();
    }
}

TEST_F(FileHeaderTest, OwnerRecoversTheKeyThroughWrappedKeyOrCapsule)
{
    const FileHeader created = olderHeader(*owner);

    // Wrapped key: proven by a capsule that could not give the key.
    FileHeader wrappedOnly = created;
    // An all-zero capsule cannot yield the key, so the key that comes back must come from the
    // wrapped key.
    wrappedOnly.setCapsule(std::string(FileHeader::CapsuleSize, '\0'));
    EXPECT_EQ(FileHeader::parse(wrappedOnly.toBytes(), *owner).fileKey(), created.fileKey());

    // No wrapped key: the capsule is opened.
    FileHeader capsuleOnly = created;
    // An all-zero wrapped key counts as none, so parsing falls back to opening the capsule.
    capsuleOnly.setWrappedKey(std::string(32, '\0'));
    EXPECT_EQ(FileHeader::parse(capsuleOnly.toBytes(), *owner).fileKey(), created.fileKey());

    // Version "1000": the capsule is used even though a (here useless) wrapped key is present.
    FileHeader marked = created;
    marked.setWrappedKey(patternBytes(32, 11));
    std::string bytes = marked.toBytes();
    // VersionOffset is where the four-byte version starts; the text "1000" replaces it.
    bytes.replace(FileHeader::VersionOffset, 4, "1000");
    EXPECT_EQ(FileHeader::parse(bytes, *owner).fileKey(), created.fileKey());
}

TEST_F(FileHeaderTest, SomeoneElsesHeaderYieldsNoKey)
{
    // Parsing by another account does not throw: the owner id is read and the key is left as 32
    // zero bytes.
    const FileHeader parsed = FileHeader::parse(FileHeader::create(*owner).toBytes(), *other);
    EXPECT_EQ(parsed.ownerId(), 7);
    EXPECT_EQ(parsed.fileKey(), std::string(32, '\0'));
    EXPECT_FALSE(parsed.hasFileKey());
}

TEST_F(FileHeaderTest, CapsuleForAnotherKeyIsAnErrorNotAGarbageKey)
{
    // A capsule-only header claiming our user id, sealed under someone else's public key.
    FileHeader forged = olderHeader(*owner);
    // The owner's secret key cannot open this capsule, so parse must throw rather than return some
    // other key.
    forged.setCapsule(FileKeyCapsule::seal(forged.fileKey(), *other->publicKey()));
    forged.setWrappedKey(std::string(32, '\0'));
    EXPECT_THROW(FileHeader::parse(forged.toBytes(), *owner), ContainerError);
}

TEST_F(FileHeaderTest, KeyFromACapsuleIsLeftPaddedTo32Bytes)
{
    FileHeader header;
    // 30 bytes are padded on the left with 2 zero bytes to make 32; 33 bytes are too long and
    // throw.
    header.setFileKey(std::string(30, '\x07'));
    EXPECT_EQ(header.fileKey(), std::string(2, '\0') + std::string(30, '\x07'));
    EXPECT_THROW(header.setFileKey(std::string(33, '\x07')), ContainerError);
}

} // namespace
