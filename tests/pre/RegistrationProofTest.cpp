/*
 * Tests proofs that bind a capsule to a file id and an account. Each proof is built from the
 * exponent k() and a capsule, and encodes to 96 bytes. verifies() checks it against capsule bytes,
 * a file id and an account. The fixture derives owner A's keys once per suite. JSON vectors pin
 * the exact bytes for given nonces, and a case table checks that changing any input or byte is
 * refused. Further tests cover guessed exponents, seal() and the decoder's length checks.
 */
#include <gtest/gtest.h> // before cpprest, whose U() macro breaks gtest templates

#include "pre/Capsule.h"
#include "pre/KeyMessage.h"
#include "pre/PublicKey.h"
#include "pre/RegistrationProof.h"
#include "pre/SecretKey.h"
#include "pre/bls24/Codec.h"
#include "pre/bls24/Curve.h"
#include "tests/support/FileContents.h"
#include "tests/support/PreVectors.h"

#include <memory>
#include <stdexcept>

namespace {

// The owner A of the reference scenario and its capsule, derived once for the whole suite.
class RegistrationProofTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so every test shares one SecretKey and one
    // PublicKey; pkA is derived from skA, so it must come second.
    static void SetUpTestSuite()
    {
        skA = std::make_unique<SecretKey>(SecretKey::fromSeed(vectorHex("scenario/seed_A")));
        pkA = std::make_unique<PublicKey>(PublicKey::fromSecret(*skA));
    }
    static void TearDownTestSuite()
    {
        skA.reset();
        pkA.reset();
    }

    // Read from the vectors on each call; it is the exponent that every prove call here starts
    // from.
    static bls24::Big k() { return bls24::Big::fromHex(vectorHex("scenario/k")); }
    static std::string capsule() { return vectorBytes("scenario/capsule"); }

    static std::unique_ptr<SecretKey> skA;
    static std::unique_ptr<PublicKey> pkA;
};

std::unique_ptr<SecretKey> RegistrationProofTest::skA;
std::unique_ptr<PublicKey> RegistrationProofTest::pkA;

// An unreadable file and an empty one both give empty text, so both throw before any parsing.
web::json::value proofVectors()
{
    const std::string text = readFile(std::string(VELMORA_TEST_DATA_DIR) + "/registration-proof-vectors.json");
    if (text.empty())
        throw std::runtime_error("cannot read registration-proof-vectors.json");
    return web::json::value::parse(text);
}

// Takes the bytes by value and toggles the lowest bit of one byte, so the caller's string is
// unchanged; index must be below bytes.size().
std::string flipBit(std::string bytes, std::size_t index)
{
    bytes[index] = static_cast<char>(bytes[index] ^ 1);
    return bytes;
}

} // namespace

// The vectors were computed apart from the engine, with plain affine arithmetic: the same
// nonce gives the same bytes, and they verify.
TEST_F(RegistrationProofTest, ReproducesTheVectors)
{
    const auto vectors = proofVectors();
    ASSERT_GT(vectors.at("vectors").size(), 0u);
    for (const auto& v : vectors.at("vectors").as_array()) {
        const std::string fileId = v.at("file_id").as_string();
        const std::int64_t account = v.at("account_id").as_number().to_int64();
        // proveWith takes its nonce from the vector, so the proof is deterministic and can be
        // compared byte for byte with the JSON.
        const RegistrationProof proof = RegistrationProof::proveWith(
            k(), bls24::Big::fromHex(v.at("nonce").as_string()), capsule(), fileId, account);
        EXPECT_EQ(toHex(proof.toBytes()), v.at("proof").as_string()) << v.at("description").as_string();
        // Decodes the vector's own hex rather than our output, so this check does not depend on
        // toBytes.
        EXPECT_TRUE(
            RegistrationProof::fromBytes(fromHex(v.at("proof").as_string())).verifies(capsule(), fileId, account));
    }
}

// A proof fits only its own capsule, file id and account, and any changed byte breaks it.
TEST_F(RegistrationProofTest, VerifiesOnlyWhatItWasMadeFor)
{
    const std::string fileId = "AbCdEfGhIjKl";
    const std::int64_t account = 42;
    const std::string proof = RegistrationProof::prove(k(), capsule(), fileId, account).toBytes();
    // The cases below treat the first 32 bytes as the challenge and the remaining 64 as the
    // response.
    ASSERT_EQ(proof.size(), RegistrationProof::kEncodedSize);

    // Sealed to the same public key, so the capsule is the only thing that differs from capsule().
    const std::string otherCapsule =
        Capsule::seal(KeyMessage::fromBytes(vectorBytes("scenario/file_key")), *pkA).toBytes();
    std::string infinityC1 = capsule();
    infinityC1.replace(0, bls24::Codec::kG1Bytes, bls24::encodeG1(bls24::G1::infinity()));
    // Curve::get().r written as 64 bytes, the width of the response field, so it can replace a
    // response.
    const std::string rBytes = bls24::Curve::get().r.toBytes(64, true);
    // Each row pairs a proof with the capsule, file id and account it is checked against, and only
    // the first row may verify. Flipping byte 31 changes the last byte of the challenge, and
    // flipping byte 95 changes the last byte of the response. The two rows built with
    // Curve::get().r must be refused as well.
    const struct {
        const char* what;
        std::string proof, capsule, fileId;
        std::int64_t account;
        bool valid;
    } cases[] = {
        {"as made", proof, capsule(), fileId, account, true},
        {"another file id", proof, capsule(), "AbCdEfGhIjKm", account, false},
        {"another account", proof, capsule(), fileId, 43, false},
        {"the negated account", proof, capsule(), fileId, -42, false},
        {"challenge changed", flipBit(proof, 31), capsule(), fileId, account, false},
        {"response changed", flipBit(proof, 95), capsule(), fileId, account, false},
        {"response r higher",
         proof.substr(0, 32) + (bls24::Big::fromBytes(proof.substr(32)) + bls24::Curve::get().r).toBytes(64, true),
         capsule(), fileId, account, false},
        {"response r itself", proof.substr(0, 32) + rBytes, capsule(), fileId, account, false},
        {"another capsule of the same key", proof, otherCapsule, fileId, account, false},
        {"c2 changed", proof, flipBit(capsule(), Capsule::kEncodedSize - 1), fileId, account, false},
        {"c1 off the curve", proof, flipBit(capsule(), 79), fileId, account, false},
        {"c1 at infinity", proof, infinityC1, fileId, account, false},
        {"capsule cut short", proof, capsule().substr(0, Capsule::kEncodedSize - 1), fileId, account, false},
        {"no capsule", proof, "", fileId, account, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RegistrationProof::fromBytes(c.proof).verifies(c.capsule, c.fileId, c.account), c.valid) << c.what;
}

// A stranger who read the capsule from a file has no k: whatever k it tries, the proof fails.
TEST_F(RegistrationProofTest, AGuessedExponentProvesNothing)
{
    // Each guess differs from k() only slightly, and the capsule, file id and account are the same
    // on both sides, so only the exponent is wrong.
    for (const auto& guess : {bls24::Big(1), k() + bls24::Big(1), k() + bls24::Curve::get().x4})
        EXPECT_FALSE(
            RegistrationProof::prove(guess, capsule(), "AbCdEfGhIjKl", 7).verifies(capsule(), "AbCdEfGhIjKl", 7));
    // k + r names the same order-r component, so it is as good as k itself.
    EXPECT_TRUE(RegistrationProof::prove(k() + bls24::Curve::get().r, capsule(), "AbCdEfGhIjKl", 7)
                    .verifies(capsule(), "AbCdEfGhIjKl", 7));
}

// seal() gives a capsule like Capsule::seal (its owner opens it) with a proof that verifies;
// the nonce is fresh each time.
TEST_F(RegistrationProofTest, SealMakesAnOpenableCapsuleAndItsProof)
{
    const std::string key = vectorBytes("scenario/file_key");
    // seal returns a new capsule together with its proof; sealing the same key twice gives two
    // independent results.
    const auto first = RegistrationProof::seal(KeyMessage::fromBytes(key), *pkA, "Zm9yX3Rlc3Rz", 9);
    const auto second = RegistrationProof::seal(KeyMessage::fromBytes(key), *pkA, "Zm9yX3Rlc3Rz", 9);
    EXPECT_EQ(first.capsule.open(*skA).toBytes(), key);
    EXPECT_TRUE(first.proof.verifies(first.capsule.toBytes(), "Zm9yX3Rlc3Rz", 9));
    // A proof made for one capsule is refused for the other, even though both hold the same key
    // for the same owner.
    EXPECT_FALSE(first.proof.verifies(second.capsule.toBytes(), "Zm9yX3Rlc3Rz", 9));
    EXPECT_NE(first.capsule.toBytes(), second.capsule.toBytes());
    // Same exponent and capsule, yet two calls differ, because prove, unlike proveWith, draws its
    // own nonce.
    EXPECT_NE(RegistrationProof::prove(k(), capsule(), "Zm9yX3Rlc3Rz", 9).toBytes(),
              RegistrationProof::prove(k(), capsule(), "Zm9yX3Rlc3Rz", 9).toBytes());
}

TEST(RegistrationProofEncoding, OnlyExactly96BytesDecode)
{
    // The two length errors raise different exception types: out_of_range when short,
    // invalid_argument when long.
    EXPECT_THROW(RegistrationProof::fromBytes(std::string(95, '\1')), std::out_of_range);
    EXPECT_THROW(RegistrationProof::fromBytes(std::string(97, '\1')), std::invalid_argument);
    // 64 'a' digits give a 32-byte challenge of 0xaa, and 128 zeros give a zero response;
    // re-encoding returns the same 96 bytes.
    const std::string bytes = fromHex(std::string(64, 'a') + std::string(128, '0'));
    EXPECT_EQ(RegistrationProof::fromBytes(bytes).toBytes(), bytes);
}
