// The reference library's own outputs, reproduced from the engine's primitives in the
// order the key and capsule classes use them.
#include <gtest/gtest.h>

#include "pre/bls24/Bls24.h"
#include "tests/support/PreVectors.h"

using namespace bls24;

namespace {

// Computed once on first use in a function-local static, whose initialisation C++ makes
// thread-safe, so every test and every derive call raise the same pairing of the two generators.
const GT& zValue()
{
    static const GT z = pairing(G2::generator(), G1::generator());
    return z;
}

// A derived key: two secret scalars drawn from curveOrder(), plus za1 = Z raised to a1 and ha2 =
// the G2 generator times a2.
struct KeyPair {
    Big a1, a2;
    GT za1;
    G2 ha2;
    // The fixed-length GT encoding of za1 followed by the G2 encoding of ha2, matched as hex
    // against each seed's public_key field.
    std::string publicKey() const { return encodeGT(za1, true) + encodeG2(ha2); }
};

// Seed derivation: the generator keyed by the seed text's ASCII with tod 0xFFFFFFFF.
KeyPair derive(Csprng& rng, const std::string& seedText)
{
    rng.strongInit(seedText, 0xFFFFFFFFu);
    KeyPair k;
    // a1 is drawn before a2 from the same stream, so swapping these two lines swaps which vector
    // field each scalar matches.
    k.a1 = rng.strongBigrand(curveOrder());
    k.a2 = rng.strongBigrand(curveOrder());
    k.za1 = pow(zValue(), k.a1);
    k.ha2 = mul(G2::generator(), k.a2);
    return k;
}

// Compared as text with the vectors' strings, so any difference between toHex's form and theirs
// fails the check even when the numbers agree.
std::string num(const Big& v)
{
    return v.toHex();
}

} // namespace

TEST(SchemeVectors, CurveParameters)
{
    const Curve& c = Curve::get();
    EXPECT_EQ(num(c.x), vectorHex("curve/x"));
    EXPECT_EQ(num(c.p), vectorHex("curve/p"));
    EXPECT_EQ(num(c.r), vectorHex("curve/r"));
    // Every scalar draw below is bounded by curveOrder(), which must be the r of the curve
    // parameters.
    EXPECT_EQ(curveOrder(), c.r);
}

TEST(SchemeVectors, GeneratorsAndZ)
{
    EXPECT_EQ(toHex(encodeG1(G1::generator())), vectorHex("generators/g"));
    EXPECT_EQ(toHex(encodeG2(G2::generator())), vectorHex("generators/h"));
    // The true flag selects the encoding whose length FixedEncodings pins as fixed; false gives
    // the compact form.
    EXPECT_EQ(toHex(encodeGT(zValue(), true)), vectorHex("generators/Z"));
    // The generators as decoded from their stored bytes give the same Z.
    GT z = pairing(decodeG2(vectorBytes("generators/h")), decodeG1(vectorBytes("generators/g")));
    EXPECT_EQ(z, zValue());
}

TEST(SchemeVectors, SeedDerivedKeys)
{
    // Each seed gets a new generator, so next_random_scalars are exactly the draws that follow a1
    // and a2 in that seed's stream.
    for (const auto& s : preVectors().at("seeds").as_array()) {
        SCOPED_TRACE(s.at("seed_text").as_string());
        Csprng rng;
        KeyPair k = derive(rng, s.at("seed_text").as_string());
        EXPECT_EQ(num(k.a1), s.at("a1").as_string());
        EXPECT_EQ(num(k.a2), s.at("a2").as_string());
        // The inverse of a2 modulo r is the exponent B uses to open a re-encrypted capsule further
        // down.
        EXPECT_EQ(num(inverseModR(k.a2)), s.at("inv_a2").as_string());
        EXPECT_EQ(toHex(k.publicKey()), s.at("public_key").as_string());
        for (const auto& next : s.at("next_random_scalars").as_array()) {
            EXPECT_EQ(num(rng.strongBigrand(curveOrder())), next.as_string());
        }
    }
}

TEST(SchemeVectors, StrongGenerator)
{
    for (const auto& s : preVectors().at("strong_generator").as_array()) {
        std::string raw = fromHex(s.at("raw_hex").as_string());
        // The tod field is hexadecimal text, parsed in base 16 and narrowed to 32 bits.
        uint32_t tod = static_cast<uint32_t>(std::stoul(s.at("tod").as_string(), nullptr, 16));
        Csprng rng;
        rng.strongInit(raw, tod);
        std::string first;
        for (int i = 0; i < 64; ++i)
            first.push_back(static_cast<char>(rng.strongRng()));
        EXPECT_EQ(toHex(first), s.at("first_64_bytes").as_string());
        // A second generator with the same input restarts the stream, so the three scalars are the
        // first draws after initialisation, not the ones after the 64 bytes above.
        Csprng fresh;
        fresh.strongInit(raw, tod);
        for (const auto& v : s.at("first_3_bigrand_mod_r").as_array()) {
            EXPECT_EQ(num(fresh.strongBigrand(curveOrder())), v.as_string());
        }
    }
}

// The whole scenario on one thread: B derived, then A, then a seal under A's key, A's and
// B's openings, and a second seal whose key starts with two zero bytes.
TEST(SchemeVectors, CapsuleScenario)
{
    const std::string sc = "scenario/";
    // One generator serves the whole scenario: k is drawn after A's two scalars and k2 after k, so
    // adding, removing or reordering any draw changes every later vector.
    Csprng rng;
    KeyPair b = derive(rng, vectorHex(sc + "seed_B"));
    KeyPair a = derive(rng, vectorHex(sc + "seed_A"));

    Big k = rng.strongBigrand(curveOrder());
    EXPECT_EQ(num(k), vectorHex(sc + "k"));
    // k is split by x4 into remainder u0 and quotient u1, so that k = u1*x4 + u0; both parts are
    // compared with the recorded intermediates.
    EXPECT_EQ(num(k % Curve::get().x4), vectorHex(sc + "intermediate/glv_u0"));
    EXPECT_EQ(num(k / Curve::get().x4), vectorHex(sc + "intermediate/glv_u1"));

    G1 c1 = mul(G1::generator(), k);
    // mul leaves c1 in general form, and the capsule encodes that form rather than a normalised
    // one.
    EXPECT_EQ(c1.form(), G1::Form::General);
    GT za1k = pow(a.za1, k);
    EXPECT_EQ(toHex(encodeGT(za1k, true)), vectorHex(sc + "intermediate/za1_pow_k"));
    // The file key bytes are read as one big integer, embedded in Fp and then in Fp24, and
    // multiplied by Z^(a1*k) to form c2.
    GT c2 = Fp24::fromFp(Fp::fromBig(Big::fromBytes(vectorBytes(sc + "file_key")))) * za1k;
    std::string capsule = encodeG1(c1) + encodeGT(c2, true);
    // 2160 bytes = 240 for the G1 encoding of c1 plus 1920 for the fixed-length GT encoding of c2,
    // the split used when the owner decodes it.
    ASSERT_EQ(capsule.size(), 2160u);
    EXPECT_EQ(toHex(capsule), vectorHex(sc + "capsule"));

    // c1 is not canonical and is not the textbook k*g.
    G1 c1n = c1.normalised();
    EXPECT_EQ(toHex(encodeFp(c1n.X(), true) + encodeFp(c1n.Y(), true)), vectorHex(sc + "intermediate/c1_affine"));
    // mulPlain computes k times g by another route; after normalising, its affine coordinates are
    // recorded apart from c1's, and samePoint confirms the two points differ.
    G1 kg = mulPlain(G1::generator(), k).normalised();
    EXPECT_EQ(toHex(encodeFp(kg.X(), true) + encodeFp(kg.Y(), true)), vectorHex(sc + "intermediate/k_times_g_affine"));
    EXPECT_FALSE(kg.samePoint(c1));

    // Owner opens from the stored bytes.
    G1 c1d = decodeG1(capsule.substr(0, 240));
    GT c2d = decodeGT(capsule.substr(240));
    EXPECT_EQ(encodeG1(c1d), encodeG1(c1));
    GT ehc1 = pairing(G2::generator(), c1d);
    EXPECT_EQ(toHex(encodeGT(ehc1, true)), vectorHex(sc + "intermediate/e_h_c1"));
    // The owner divides c2 by the pairing of h and c1 raised to a1, then encodes compactly; the
    // result must equal the recorded opened_by_A bytes.
    EXPECT_EQ(toHex(encodeGT(c2d / pow(ehc1, a.a1), false)), vectorHex(sc + "opened_by_A"));
    // With B's a1 the quotient is not the key, so only its compact length is pinned.
    EXPECT_EQ(encodeGT(c2d / pow(ehc1, b.a1), false).size(), vectorSize(sc + "wrong_owner_open_length"));

    // Re-encryption towards B and B's opening.
    G2 rk = mul(b.ha2, a.a1);
    // rk is B's ha2 multiplied by A's a1; its encoding is a recorded vector.
    EXPECT_EQ(toHex(encodeG2(rk)), vectorHex(sc + "rk"));
    // rk goes through encode and decode first, so the pairing uses the key as it would be read
    // back from bytes.
    GT alpha = pairing(decodeG2(encodeG2(rk)), c1d);
    // Two fixed-length GT encodings of 1920 bytes each, alpha first, split again at 1920 below.
    std::string reEncrypted = encodeGT(alpha, true) + encodeGT(c2d, true);
    EXPECT_EQ(toHex(reEncrypted), vectorHex(sc + "re_encrypted_capsule"));
    GT al = decodeGT(reEncrypted.substr(0, 1920));
    GT be = decodeGT(reEncrypted.substr(1920));
    // B divides by alpha raised to the inverse of its own a2 modulo r.
    EXPECT_EQ(toHex(encodeGT(be / pow(al, inverseModR(b.a2)), false)), vectorHex(sc + "opened_by_B"));
    // Opening with A's a2 instead gives different bytes, and both their value and their length are
    // recorded.
    std::string wrong = encodeGT(be / pow(al, inverseModR(a.a2)), false);
    EXPECT_EQ(wrong.size(), vectorSize(sc + "wrong_key_open_length"));
    EXPECT_EQ(toHex(wrong), vectorHex(sc + "wrong_key_open_bytes"));

    // Second seal on the same generator: a key with two leading zero bytes.
    const std::string zk = "zero_prefixed_key/";
    // k2 is the draw that follows k on the same generator.
    Big k2 = rng.strongBigrand(curveOrder());
    EXPECT_EQ(num(k2), vectorHex(zk + "k"));
    G1 d1 = mul(G1::generator(), k2);
    GT d2 = Fp24::fromFp(Fp::fromBig(Big::fromBytes(vectorBytes(zk + "file_key")))) * pow(a.za1, k2);
    EXPECT_EQ(toHex(encodeG1(d1) + encodeGT(d2, true)), vectorHex(zk + "capsule"));
    // The compact encoding of the opened value; its length is checked separately, so whether the
    // key's two leading zero bytes survive is pinned too.
    std::string opened = encodeGT(d2 / pow(pairing(G2::generator(), d1), a.a1), false);
    EXPECT_EQ(toHex(opened), vectorHex(zk + "to_bytes"));
    EXPECT_EQ(opened.size(), vectorSize(zk + "to_bytes_length"));
}

TEST(SchemeVectors, FixedEncodings)
{
    // 640 zero bytes must decode to the point at infinity, and re-encoding it must give the
    // recorded bytes.
    G2 zero = decodeG2(std::string(640, '\0'));
    EXPECT_TRUE(zero.isInfinity());
    EXPECT_EQ(toHex(encodeG2(zero)), vectorHex("decode_g2_zero/reencoded"));
    EXPECT_EQ(toHex(encodeG1(G1::infinity())), vectorHex("encodings/g1_infinity"));
    GT five = Fp24::fromFp(Fp::fromBig(Big(5)));
    // The fixed form's length is pinned for the small value 5, and its compact form is pinned byte
    // for byte.
    EXPECT_EQ(encodeGT(five, true).size(), vectorSize("encodings/gt_five_fixed_length"));
    EXPECT_EQ(toHex(encodeGT(five, false)), vectorHex("encodings/gt_five_compact"));
}
