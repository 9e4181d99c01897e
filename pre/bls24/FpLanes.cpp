/*
 * Provides the eight-lane field arithmetic. load splits each element's ten 64-bit words into
 * 52-bit limbs, then one vector product with a broadcast constant rescales them into the lane
 * form. The operators convert to the vector type, compute lane-wise and convert back. store
 * multiplies by a second constant to return to the engine's scaling, repacks the limbs into words
 * and reduces each element once.
 */
#include "pre/bls24/FpLanes.h"

#include "pre/bls24/FpKernels.h"
#include "pre/bls24/LaneVector.h"

// Sanitizer builds keep the portable kernels: the vector code is built but never chosen.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BLS24_LANES_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define BLS24_LANES_SANITIZED 1
#endif
#endif

namespace bls24 {

#ifdef BLS24_LANES_SANITIZED
// Under a sanitizer the kernel reports itself absent, so callers keep to the portable kernels.
const bool FpLanes::kBuilt = false;
#else
const bool FpLanes::kBuilt = true;
#endif

namespace {

using lanes::L;

// 2^712 mod p (loading: y 2^712 / 2^676 = y 2^36 turns the engine's x 2^640 into x 2^676) and
// 2^640 mod p (storing: back to x 2^640).
constexpr uint64_t kToLanes[L] = {0x87ff5bde336feULL, 0xd1e4b3d39dc4eULL, 0xb42bf8b869d57ULL, 0x4a74bbbfecb8bULL,
                                  0xc7941902af4e7ULL, 0x4dff6e6778497ULL, 0x6ac75acef212cULL, 0x8ce559b0f3778ULL,
                                  0x0cfea32fc17f3ULL, 0xda77925c44949ULL, 0x4a6b8fb0050b7ULL, 0x9e16b5b1db9ccULL,
                                  0x000000000000dULL};
constexpr uint64_t kFromLanes[L] = {0xfd831fffffc05ULL, 0x2d063e6ff6404ULL, 0xe9b7bb1004bddULL, 0xb7bcd3cda7131ULL,
                                    0x17b261549dc45ULL, 0xe1f42427ade28ULL, 0x9fa514b2b1c00ULL, 0x56492d16d1358ULL,
                                    0x8b54e7f00646bULL, 0x9ad5ee28417faULL, 0xe7f149568b3adULL, 0xdbdd579757fa6ULL,
                                    0x0000000000000ULL};

}  // namespace

BLS24_IFMA FpLanes operator*(const FpLanes& a, const FpLanes& b) {
  return lanes::toLanes(lanes::fromLanes(a) * lanes::fromLanes(b));
}

BLS24_IFMA FpLanes operator+(const FpLanes& a, const FpLanes& b) {
  return lanes::toLanes(lanes::carried(lanes::fromLanes(a) + lanes::fromLanes(b)));
}

BLS24_IFMA FpLanes operator-(const FpLanes& a, const FpLanes& b) {
  return lanes::toLanes(lanes::normalised(lanes::fromLanes(a) - lanes::fromLanes(b)));
}

BLS24_IFMA FpLanes FpLanes::load(const Fp* in) {
  // The ten 64-bit words of each element, cut into thirteen 52-bit limbs.
  FpLanes raw;
  for (int j = 0; j < kLanes; ++j) {
    const uint64_t* w = in[j].raw();
    for (int k = 0; k < L; ++k) {
      // Example: for k = 1, bit 52 gives word 0 and shift 52, so the limb takes 12 bits from word
      // 0 and 40 bits from word 1.
      const int bit = 52 * k, word = bit / 64, shift = bit % 64;
      uint64_t v = w[word] >> shift;
      // When the shift is at most 12, one word already holds all 52 bits. The word bound stops
      // limb 12 (word 9, shift 48) from reading an eleventh word.
      if (shift > 12 && word + 1 < Fp::kLimbs) v |= w[word + 1] << (64 - shift);
      raw.limb[k][j] = v & lanes::kMask;
    }
  }
  return lanes::toLanes(lanes::fromLanes(raw) * lanes::broadcast(kToLanes));
}

BLS24_IFMA void FpLanes::store(Fp* out) const {
  const FpLanes back = lanes::toLanes(lanes::fromLanes(*this) * lanes::broadcast(kFromLanes));  // below 2p
  for (int j = 0; j < kLanes; ++j) {
    uint64_t w[Fp::kLimbs] = {};
    for (int k = 0; k < L; ++k) {
      const int bit = 52 * k, word = bit / 64, shift = bit % 64;
      // Bits shifted past bit 63 are dropped here and supplied to the next word by the line below.
      w[word] |= back.limb[k][j] << shift;
      if (shift > 12 && word + 1 < Fp::kLimbs) w[word + 1] |= back.limb[k][j] >> (64 - shift);
    }
    // The repacked value is below 2p, so a single reduction leaves it fully reduced.
    detail::fpReduceOnce(out[j].raw(), w);
  }
}

}  // namespace bls24
