/*
 * Tests the proxy re-encryption flow. Owner A seals a file key into a capsule under pkA, makes a
 * re-encryption key towards B, reEncryptCapsule transforms the capsule bytes, and B opens the
 * result. Keys come from fixed seeds and are built once per suite; sealWith with a fixed scalar
 * makes capsules reproducible against the stored vectors, while seal draws a new scalar each time.
 * Decoders report input that is too short as out_of_range and leftover bytes as invalid_argument.
 */
#include <gtest/gtest.h> // before cpprest, whose U() macro breaks gtest templates

#include "pre/Capsule.h"
#include "pre/KeyMessage.h"
#include "pre/PublicKey.h"
#include "pre/ReEncryptedCapsule.h"
#include "pre/ReEncryption.h"
#include "pre/ReEncryptionKey.h"
#include "pre/SecretKey.h"
#include "tests/support/PreVectors.h"

#include <future>
#include <memory>

namespace {

// Owner A and recipient B of the reference scenario, derived once for the whole suite.
class Scenario : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Every TEST_F reads these statics, and the stored vectors rely on keys derived from these
        // exact seeds.
        skB = std::make_unique<SecretKey>(SecretKey::fromSeed(vectorHex("scenario/seed_B")));
        skA = std::make_unique<SecretKey>(SecretKey::fromSeed(vectorHex("scenario/seed_A")));
        pkA = std::make_unique<PublicKey>(PublicKey::fromSecret(*skA));
        pkB = std::make_unique<PublicKey>(PublicKey::fromSecret(*skB));
    }
    static void TearDownTestSuite()
    {
        // Releases the keys when the suite ends, before static destruction.
        skA.reset();
        skB.reset();
        pkA.reset();
        pkB.reset();
    }

    static Capsule referenceCapsule()
    {
        // sealWith takes the scalar k explicitly, so the capsule is byte-for-byte reproducible.
        return Capsule::sealWith(KeyMessage::fromBytes(vectorBytes("scenario/file_key")), *pkA,
                                 bls24::Big::fromHex(vectorHex("scenario/k")));
    }

    static std::unique_ptr<SecretKey> skA, skB;
    static std::unique_ptr<PublicKey> pkA, pkB;
};

std::unique_ptr<SecretKey> Scenario::skA;
std::unique_ptr<SecretKey> Scenario::skB;
std::unique_ptr<PublicKey> Scenario::pkA;
std::unique_ptr<PublicKey> Scenario::pkB;

} // namespace

TEST_F(Scenario, SealWithTheReferenceScalarGivesTheReferenceCapsule)
{
    const std::string bytes = referenceCapsule().toBytes();
    ASSERT_EQ(bytes.size(), Capsule::kEncodedSize);
    EXPECT_EQ(toHex(bytes), vectorHex("scenario/capsule"));
    // Decoding and re-encoding must reproduce the same bytes.
    EXPECT_EQ(Capsule::fromBytes(bytes).toBytes(), bytes);
}

TEST_F(Scenario, OwnerOpensTheReferenceCapsule)
{
    const Capsule capsule = Capsule::fromBytes(vectorBytes("scenario/capsule"));
    EXPECT_EQ(toHex(capsule.open(*skA).toBytes()), vectorHex("scenario/opened_by_A"));
    // Opening with the wrong key gives a value rather than an error; only its length is checked
    // here.
    EXPECT_EQ(capsule.open(*skB).toBytes().size(), 1895u);
}

TEST_F(Scenario, ReEncryptionKeyAndServerSideTransformation)
{
    const ReEncryptionKey rk = makeReEncryptionKey(*skA, *pkB);
    EXPECT_EQ(rk.context(), skA->context());
    const std::string rkBytes = rk.toBytes();
    ASSERT_EQ(rkBytes.size(), ReEncryptionKey::kEncodedSize);
    EXPECT_EQ(toHex(rkBytes), vectorHex("scenario/rk"));

    // The transformation works on encoded bytes alone and needs no secret key.
    const std::string reEncrypted = reEncryptCapsule(rkBytes, vectorBytes("scenario/capsule"));
    ASSERT_EQ(reEncrypted.size(), ReEncryptedCapsule::kEncodedSize);
    EXPECT_EQ(toHex(reEncrypted), vectorHex("scenario/re_encrypted_capsule"));
}

TEST_F(Scenario, RecipientOpensAndOthersGetGarbage)
{
    const ReEncryptedCapsule capsule = ReEncryptedCapsule::fromBytes(vectorBytes("scenario/re_encrypted_capsule"));
    EXPECT_EQ(capsule.toBytes(), vectorBytes("scenario/re_encrypted_capsule"));
    EXPECT_EQ(toHex(capsule.open(*skB).toBytes()), vectorHex("scenario/opened_by_B"));

    // Opening B's capsule with A's key also succeeds silently, and gives fixed bytes that match a
    // stored vector.
    const std::string wrong = capsule.open(*skA).toBytes();
    EXPECT_EQ(wrong.size(), 1895u);
    EXPECT_EQ(toHex(wrong), vectorHex("scenario/wrong_key_open_bytes"));
}

TEST_F(Scenario, KeyWithLeadingZeroBytesComesBackShort)
{
    const Capsule capsule = Capsule::sealWith(KeyMessage::fromBytes(vectorBytes("zero_prefixed_key/file_key")), *pkA,
                                              bls24::Big::fromHex(vectorHex("zero_prefixed_key/k")));
    EXPECT_EQ(toHex(capsule.toBytes()), vectorHex("zero_prefixed_key/capsule"));
    const std::string opened = capsule.open(*skA).toBytes();
    EXPECT_EQ(opened.size(), 30u);
    EXPECT_EQ(toHex(opened), vectorHex("zero_prefixed_key/to_bytes"));
}

TEST_F(Scenario, FreshSealsRoundTripThroughOwnerAndRecipient)
{
    // The key starts with a zero byte, and toBytes returns the minimal form, so the opened key
    // equals fileKey.substr(1).
    const std::string fileKey = fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddee01");
    const Capsule first = Capsule::seal(KeyMessage::fromBytes(fileKey), *pkA);
    const Capsule second = Capsule::seal(KeyMessage::fromBytes(fileKey), *pkA);
    EXPECT_NE(first.toBytes(), second.toBytes()) << "each seal draws a new k";

    EXPECT_EQ(first.open(*skA).toBytes(), fileKey.substr(1));
    const std::string rk = makeReEncryptionKey(*skA, *pkB).toBytes();
    const auto forB = ReEncryptedCapsule::fromBytes(reEncryptCapsule(rk, second.toBytes()));
    EXPECT_EQ(forB.open(*skB).toBytes(), fileKey.substr(1));
}

TEST_F(Scenario, KeysMadeOnOneThreadWorkOnAnother)
{
    const std::string fileKey(32, '\x7f');
    // Seals and makes the re-encryption key on other threads, then opens the results on this
    // thread.
    const std::string capsule = std::async(std::launch::async, [&] {
                                    return Capsule::seal(KeyMessage::fromBytes(fileKey), *pkA).toBytes();
                                }).get();
    const std::string rk =
        std::async(std::launch::async, [] { return makeReEncryptionKey(*skA, *pkB).toBytes(); }).get();
    EXPECT_EQ(Capsule::fromBytes(capsule).open(*skA).toBytes(), fileKey);
    EXPECT_EQ(ReEncryptedCapsule::fromBytes(reEncryptCapsule(rk, capsule)).open(*skB).toBytes(), fileKey);
}

TEST(ReEncryptCapsule, RejectsMalformedInputWithAClearError)
{
    const std::string rk = vectorBytes("scenario/rk");
    const std::string capsule = vectorBytes("scenario/capsule");
    std::string offTwist = rk;
    // Flipping one bit makes the key invalid on the twist and the capsule's c1 invalid on the
    // curve, as the case names say.
    offTwist[300] ^= 0x01;
    std::string offCurve = capsule;
    offCurve[100] ^= 0x01;
    struct Case {
        const char* name;
        std::string rk;
        std::string capsule;
    };
    const Case cases[] = {
        {"empty key", "", capsule},
        {"short key", rk.substr(0, 639), capsule},
        {"long key", rk + '\0', capsule},
        {"short capsule", rk, capsule.substr(0, 2159)},
        {"long capsule", rk, capsule + '\0'},
        {"empty capsule", rk, ""},
        {"key off the twist", offTwist, capsule},
        {"key of zeros", std::string(640, '\0'), capsule},
        {"c1 off the curve", rk, offCurve},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must throw invalid_argument with a message longer than 10 characters. Other
        // exception types escape this catch and fail the test; no throw at all triggers
        // ADD_FAILURE.
        try {
            reEncryptCapsule(c.rk, c.capsule);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_GT(std::string(e.what()).size(), 10u);
        }
    }
}

TEST(CapsuleEncoding, WrongLengthsAreRejected)
{
    const std::string capsule = vectorBytes("scenario/capsule");
    // Truncated input gives out_of_range, and one extra byte gives invalid_argument.
    EXPECT_THROW(Capsule::fromBytes(capsule.substr(0, 200)), std::out_of_range);
    EXPECT_THROW(Capsule::fromBytes(capsule.substr(0, 2159)), std::out_of_range);
    EXPECT_THROW(Capsule::fromBytes(capsule + "x"), std::invalid_argument);
    const std::string reEncrypted = vectorBytes("scenario/re_encrypted_capsule");
    EXPECT_THROW(ReEncryptedCapsule::fromBytes(reEncrypted.substr(0, 1920)), std::out_of_range);
    EXPECT_THROW(ReEncryptedCapsule::fromBytes(reEncrypted + "x"), std::invalid_argument);
    EXPECT_THROW(ReEncryptionKey::fromBytes(std::string(639, '\0')), std::out_of_range);
}

TEST(KeyMessage, BytesComeBackMinimalAndOversizedValuesAreRefused)
{
    // Leading zero bytes are dropped, so an all-zero key comes back empty, while 32 bytes of 0xff
    // come back unchanged.
    EXPECT_EQ(KeyMessage::fromBytes(fromHex("0000ff01")).toBytes(), fromHex("ff01"));
    EXPECT_EQ(KeyMessage::fromBytes(std::string(32, '\0')).toBytes(), "");
    EXPECT_EQ(KeyMessage::fromBytes(std::string(32, '\xff')).toBytes(), std::string(32, '\xff'));
    // A value at or above p could not come back unchanged.
    EXPECT_THROW(KeyMessage::fromBytes(vectorBytes("curve/p")), std::invalid_argument);
    // 81 bytes is refused as well as the value p.
    EXPECT_THROW(KeyMessage::fromBytes(std::string(81, '\x01')), std::invalid_argument);
}
