#include <gtest/gtest.h> // before cpprest, whose U() macro breaks gtest templates

#include "pre/PublicKey.h"
#include "pre/SecretKey.h"
#include "pre/bls24/Curve.h"
#include "pre/bls24/Pairing.h"
#include "pre/ReEncryptionKey.h"
#include "tests/support/PreVectors.h"
#include "tests/support/OffSubgroupKey.h"

#include <future>

namespace {

std::string seedPath(int index, const std::string& field)
{
    return "seeds/" + std::to_string(index) + "/" + field;
}

} // namespace

class KeyPairVectors : public ::testing::TestWithParam<int> { };

TEST_P(KeyPairVectors, SeedTextGivesTheReferenceKeyPair)
{
    const int i = GetParam();
    const SecretKey secretKey = SecretKey::fromSeed(vectorHex(seedPath(i, "seed_text")));
    EXPECT_EQ(secretKey.a1().toHex(), vectorHex(seedPath(i, "a1")));
    EXPECT_EQ(secretKey.a2().toHex(), vectorHex(seedPath(i, "a2")));
    EXPECT_EQ(secretKey.inverseA2().toHex(), vectorHex(seedPath(i, "inv_a2")));
    EXPECT_EQ(bls24::Big::mulMod(secretKey.inverseA2(), secretKey.a2(), bls24::curveOrder()), bls24::Big(1));

    const std::string publicBytes = PublicKey::fromSecret(secretKey).toBytes();
    ASSERT_EQ(publicBytes.size(), PublicKey::kEncodedSize);
    EXPECT_EQ(toHex(publicBytes), vectorHex(seedPath(i, "public_key")));
    EXPECT_EQ(PublicKey::fromBytes(publicBytes).toBytes(), publicBytes);
}

TEST_P(KeyPairVectors, ReseededGeneratorContinuesWithTheReferenceScalars)
{
    // The draws that follow a1 and a2 on a generator seeded with the seed text. Key derivation
    // itself re-seeds from the system afterwards; the raw reseed still reproduces them.
    const int i = GetParam();
    const auto context = PairingContext::reseed(vectorHex(seedPath(i, "seed_text")));
    EXPECT_EQ(context->randomScalar().toHex(), vectorHex(seedPath(i, "a1")));
    EXPECT_EQ(context->randomScalar().toHex(), vectorHex(seedPath(i, "a2")));
    EXPECT_EQ(context->randomScalar().toHex(), vectorHex(seedPath(i, "next_random_scalars/0")));
    EXPECT_EQ(context->randomScalar().toHex(), vectorHex(seedPath(i, "next_random_scalars/1")));
    context->reseedFromSystem();
}

INSTANTIATE_TEST_SUITE_P(Seeds, KeyPairVectors, ::testing::Values(0, 1, 2, 3));

TEST(SecretKey, DerivationIsTheSameOnAnyThread)
{
    const std::string seed = vectorHex("seeds/2/seed_text");
    auto derive = [&seed] {
        const SecretKey key = SecretKey::fromSeed(seed);
        return PublicKey::fromSecret(key).toBytes();
    };
    const std::string here = derive();
    EXPECT_EQ(std::async(std::launch::async, derive).get(), here);
    EXPECT_EQ(derive(), here);
}

TEST(SecretKey, SeedTextIsCaseSensitive)
{
    std::string seed = vectorHex("seeds/0/seed_text");
    for (char& c : seed)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const SecretKey upper = SecretKey::fromSeed(seed);
    EXPECT_NE(upper.a1().toHex(), vectorHex("seeds/0/a1"));
}

TEST(SecretKey, KeepsTheContextItWasMadeWith)
{
    const SecretKey key = SecretKey::fromSeed(vectorHex("seeds/1/seed_text"));
    EXPECT_EQ(key.context(), PairingContext::current());
}

TEST(PublicKey, FromBytesRejectsWrongLengths)
{
    const std::string bytes = vectorBytes("seeds/0/public_key");
    // Too short to hold za1: the decoder's own range error.
    EXPECT_THROW(PublicKey::fromBytes(bytes.substr(0, 1000)), std::out_of_range);
    // Truncated ha2 or trailing bytes would decode to a different key without any sign.
    EXPECT_THROW(PublicKey::fromBytes(bytes.substr(0, 1920)), std::out_of_range);
    EXPECT_THROW(PublicKey::fromBytes(bytes.substr(0, 2559)), std::out_of_range);
    EXPECT_THROW(PublicKey::fromBytes(bytes + '\0'), std::invalid_argument);
    EXPECT_THROW(PublicKey::fromBytes(""), std::out_of_range);
}

TEST(PublicKey, OffTwistHa2DecodesToInfinity)
{
    std::string bytes = vectorBytes("seeds/0/public_key");
    bytes[1920 + 200] ^= 0x01;
    const PublicKey key = PublicKey::fromBytes(bytes);
    EXPECT_TRUE(key.ha2().isInfinity());
    EXPECT_EQ(key.toBytes().substr(1920), std::string(640, '\0'));
    EXPECT_EQ(key.toBytes().substr(0, 1920), bytes.substr(0, 1920));
}

// Keys from elsewhere must lie in the groups of order r: a point of the twist outside it
// (the check the twist equation alone misses), infinity, or the neutral element of GT is
// refused; the reference keys pass.
TEST(PublicKey, KeysOutsideTheGroupsOfOrderRAreRefused)
{
    const std::string valid = vectorBytes("seeds/0/public_key");
    const PublicKey key = PublicKey::fromBytes(valid);
    EXPECT_TRUE(key.isInSubgroup());
    EXPECT_NO_THROW(PublicKey::fromPeerBytes(valid));
    EXPECT_TRUE(ReEncryptionKey::fromBytes(vectorBytes("scenario/rk")).isInSubgroup());

    const bls24::G2 off = offsubgroup::point();
    ASSERT_TRUE(off.isOnCurve());
    std::string offTwist = valid;
    offTwist[1920 + 200] ^= 0x01;
    const struct {
        const char* what;
        std::string bytes;
    } refused[] = {
        {"G2 part on the twist, outside the group", offsubgroup::publicKeyBytes(key)},
        {"G2 part off the twist (infinity)", offTwist},
        {"G2 part infinity", valid.substr(0, 1920) + std::string(640, '\0')},
        {"GT part one", PublicKey(key.context(), bls24::GT::one(), key.ha2()).toBytes()},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(PublicKey::fromBytes(r.bytes).isInSubgroup()) << r.what;
        EXPECT_THROW(PublicKey::fromPeerBytes(r.bytes), std::invalid_argument) << r.what;
    }
    EXPECT_FALSE(ReEncryptionKey(key.context(), off).isInSubgroup());
    EXPECT_FALSE(ReEncryptionKey(key.context(), bls24::G2::infinity()).isInSubgroup());
}
