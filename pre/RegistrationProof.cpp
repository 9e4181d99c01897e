/*
 * Proves knowledge of the scalar k that a capsule was sealed with, bound to the file id, the
 * account id and the capsule bytes. The prover commits to nonce*G, hashes that commitment with the
 * fields into a challenge e, and answers s = e*k + nonce mod r. The verifier rebuilds the
 * commitment as s*G - e*c, with c the order-r part of c1, rehashes, and compares the result with
 * e. Both sides share orderRGenerator and challengeFor, so the hash input is built identically on
 * each side.
 */
#include "pre/RegistrationProof.h"

#include "pre/Digest.h"
#include "pre/EncodedLength.h"
#include "pre/PairingContext.h"
#include "pre/RandomBytes.h"
#include "pre/bls24/Codec.h"
#include "pre/bls24/Curve.h"
#include "pre/bls24/G1.h"
#include "pre/bls24/Scalar.h"

#include <cryptopp/misc.h>

#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kDomain = "velmora file registration proof v1";
// The challenge is encoded in 32 bytes and the response, a value below r, in 64.
constexpr std::size_t kChallengeBytes = 32;
constexpr std::size_t kResponseBytes = 64;

// G = c * g with c = n / r: the generator of the order-r component, normalised.
const bls24::G1& orderRGenerator()
{
    // A function-local static, computed once on first call; C++11 makes that initialisation
    // thread-safe.
    static const bls24::G1 generator = [] {
        const bls24::Curve& curve = bls24::Curve::get();
        return bls24::mulPlain(bls24::G1::generator(), curve.n / curve.r).normalised();
    }();
    return generator;
}

std::string lengthPrefixed(const std::string& field)
{
    // A 4-byte big-endian length fixes each field's boundary: "ab" becomes 00 00 00 02 'a' 'b', so
    // moving a byte from one field to the next changes the hash input.
    const auto n = static_cast<std::uint32_t>(field.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
        field;
}

std::string accountBytes(std::int64_t accountId)
{
    std::string out(8, '\0');
    // Two's complement with the most significant byte first: -1 gives eight 0xFF bytes, and 1
    // gives seven zero bytes followed by 01.
    const auto value = static_cast<std::uint64_t>(accountId);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>(value >> (56 - 8 * i));
    return out;
}

bls24::Big challengeFor(const std::string& fileId, std::int64_t accountId, const std::string& capsule,
                        const bls24::G1& commitment)
{
    // The fields go in a fixed order, and the commitment is normalised so that equal points hash
    // to the same bytes whichever side built them.
    const std::string digest =
        sha256(lengthPrefixed(kDomain) + lengthPrefixed(fileId) + lengthPrefixed(accountBytes(accountId)) +
               lengthPrefixed(capsule) + lengthPrefixed(bls24::encodeG1(commitment.normalised())));
    return bls24::Big::fromBytes(digest);
}

} // namespace

RegistrationProof::RegistrationProof(const bls24::Big& e, const bls24::Big& s)
    : challenge(e)
    , response(s)
{
}

ProvedCapsule RegistrationProof::seal(const KeyMessage& message, const PublicKey& ownerPublicKey,
                                      const std::string& fileId, std::int64_t accountId)
{
    // k is drawn from the calling thread's context and exists only inside this call: it seals the
    // capsule, proves over the capsule's bytes, and is then wiped.
    bls24::Big k = PairingContext::current()->randomScalar();
    Capsule capsule = Capsule::sealWith(message, ownerPublicKey, k);
    RegistrationProof proof = prove(k, capsule.toBytes(), fileId, accountId);
    CryptoPP::SecureWipeArray(k.data(), bls24::Big::kLimbs);
    return ProvedCapsule{std::move(capsule), proof};
}

RegistrationProof RegistrationProof::prove(const bls24::Big& k, const std::string& capsule, const std::string& fileId,
                                           std::int64_t accountId)
{
    // 640 random bits reduced mod r (505 bits): the nonce's bias is below 2^-130.
    std::string random = randomBytes(bls24::Big::kBits / 8);
    // Multiplying by 1 and adding 0 modulo r reduces the 640-bit draw into [0, r).
    bls24::Big nonce = bls24::mulAddModR(bls24::Big::fromBytes(random), bls24::Big(1), bls24::Big());
    RegistrationProof proof = proveWith(k, nonce, capsule, fileId, accountId);
    // The raw draw and the nonce are wiped, since anyone holding the nonce and the proof could
    // solve s = e*k + nonce for k.
    CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(&random[0]), random.size());
    CryptoPP::SecureWipeArray(nonce.data(), bls24::Big::kLimbs);
    return proof;
}

RegistrationProof RegistrationProof::proveWith(const bls24::Big& k, const bls24::Big& nonce, const std::string& capsule,
                                               const std::string& fileId, std::int64_t accountId)
{
    // The engine's constant-time multiplication, exact here since G is of order r.
    const bls24::G1 commitment = bls24::mul(orderRGenerator(), nonce);
    const bls24::Big e = challengeFor(fileId, accountId, capsule, commitment);
    // With k and the nonce below r, s lies in [0, r) and fits the 64-byte field.
    return RegistrationProof(e, bls24::mulAddModR(e, k, nonce));
}

RegistrationProof RegistrationProof::fromBytes(const std::string& bytes)
{
    requireEncodedLength(bytes, kEncodedSize, "RegistrationProof");
    // The first 32 bytes are e and the rest are s; s is checked against r only in verifies.
    return RegistrationProof(bls24::Big::fromBytes(bytes.substr(0, kChallengeBytes)),
                             bls24::Big::fromBytes(bytes.substr(kChallengeBytes)));
}

std::string RegistrationProof::toBytes() const
{
    return challenge.toBytes(kChallengeBytes, true) + response.toBytes(kResponseBytes, true);
}

bool RegistrationProof::verifies(const std::string& capsule, const std::string& fileId, std::int64_t accountId) const
{
    const bls24::Curve& curve = bls24::Curve::get();
    // A response at or above r is refused, so each proof has only one accepted encoding of its
    // response.
    if (capsule.size() != Capsule::kEncodedSize || response >= curve.r)
        return false;
    const bls24::G1 c1 = bls24::decodeG1(capsule.substr(0, bls24::Codec::kG1Bytes));
    if (!c1.isOnCurve())
        return false;
    // Clearing the cofactor maps c1 to its order-r part c; if c1 = k*g, then c = k*G.
    const bls24::G1 c = bls24::mulPlain(c1.normalised(), curve.n / curve.r).normalised();
    // At infinity the equation below would no longer involve k.
    if (c.isInfinity())
        return false;
    // s*G + e*(-c) = (e*k + nonce)*G - e*k*G = nonce*G when c = k*G, which gives back the prover's
    // commitment.
    const bls24::G1 commitment = bls24::mulPlainSum(orderRGenerator(), response, -c, challenge);
    return challengeFor(fileId, accountId, capsule, commitment) == challenge;
}
