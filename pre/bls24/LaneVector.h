#pragma once

// The working form of FpLanes inside the IFMA kernel: thirteen ZMM registers, limb k of eight
// field elements in limbs[k]. Included only by sources whose functions are built for
// AVX-512 IFMA (BLS24_IFMA); nothing here runs on another processor.
//
// Two forms of a value share the type. A normalised value has every limb in [0, 2^52) and
// is what a product takes. A loose value comes from the limb-wise sums and differences: its
// limbs are signed 64-bit numbers (at most a few dozen terms below 2^52), it stands for any
// integer of magnitude below 2^10 p, and normalised() turns it into the normalised value
// v + 2^10 p, which is below 2^20 p, under the product's bound.

#include <immintrin.h>

#include <cstdint>

#include "pre/bls24/FpLanes.h"

#define BLS24_IFMA __attribute__((target("avx512f,avx512ifma")))

namespace bls24 {
namespace lanes {

constexpr int L = FpLanes::kLimbs;
constexpr uint64_t kMask = (uint64_t(1) << 52) - 1;

// p in 52-bit limbs, and -p^-1 mod 2^52.
inline constexpr uint64_t kP52[L] = {0x55558aaaaaaabULL, 0x0355c00021800ULL, 0x7554850155aabULL, 0xcc2fec2ae47a5ULL,
                                     0x164486cb0c174ULL, 0xfd142f8dc33aeULL, 0x8dce9f2fed041ULL, 0x8fecb721278aaULL,
                                     0x273ac25fa38beULL, 0xdff5b6a5cbe41ULL, 0xd1727afe4bfe0ULL, 0x700f15be8c3d4ULL,
                                     0x0000000000015ULL};
inline constexpr uint64_t kPInv52 = 0x1dfffffffdULL;
// floor(2^676 / p): estimates floor(v / p) from v's top limb (reduced()).
inline constexpr uint64_t kQuotient = 0xbf10a4186f1eULL;

struct Limbs {
  uint64_t limb[L];
};
constexpr Limbs shiftedModulus(int bits) {
  Limbs out{};
  unsigned __int128 carry = 0;
  for (int k = 0; k < L; ++k) {
    carry += static_cast<unsigned __int128>(kP52[k]) << bits;
    out.limb[k] = static_cast<uint64_t>(carry) & kMask;
    carry >>= 52;
  }
  return out;
}
// 2^10 p, normalised: the offset that makes a loose value non-negative.
inline constexpr Limbs kOffset = shiftedModulus(10);

struct LaneVector {
  __m512i limbs[L];
};

// A shift of every lane by one limb's width, arithmetic or logical. The masked forms (all
// lanes kept) of this and of the one-source permute are the same instructions; GCC 12's
// headers for the plain ones warn of an uninitialised variable.
BLS24_IFMA inline __m512i carryOf(__m512i w) { return _mm512_maskz_srli_epi64(0xFF, w, 52); }
BLS24_IFMA inline __m512i signedCarryOf(__m512i w) { return _mm512_maskz_srai_epi64(0xFF, w, 52); }

BLS24_IFMA inline LaneVector fromLanes(const FpLanes& x) {
  LaneVector v;
  for (int k = 0; k < L; ++k) v.limbs[k] = _mm512_loadu_si512(x.limb[k]);
  return v;
}

BLS24_IFMA inline FpLanes toLanes(const LaneVector& v) {
  FpLanes out;
  for (int k = 0; k < L; ++k) _mm512_storeu_si512(out.limb[k], v.limbs[k]);
  return out;
}

BLS24_IFMA inline LaneVector broadcast(const uint64_t* limbs) {
  LaneVector v;
  for (int k = 0; k < L; ++k) v.limbs[k] = _mm512_set1_epi64(static_cast<long long>(limbs[k]));
  return v;
}

// Limb-wise: loose results.
BLS24_IFMA inline LaneVector operator+(const LaneVector& a, const LaneVector& b) {
  LaneVector v;
  for (int k = 0; k < L; ++k) v.limbs[k] = _mm512_add_epi64(a.limbs[k], b.limbs[k]);
  return v;
}
BLS24_IFMA inline LaneVector operator-(const LaneVector& a, const LaneVector& b) {
  LaneVector v;
  for (int k = 0; k < L; ++k) v.limbs[k] = _mm512_sub_epi64(a.limbs[k], b.limbs[k]);
  return v;
}

// Lane j of the result is lane index[j] of a (permute), or of a for index[j] < 8 and of b
// for index[j] - 8 otherwise (permute2); blend takes b's lanes where mask has a bit.
BLS24_IFMA inline LaneVector permute(const LaneVector& a, __m512i index) {
  LaneVector v;
  for (int k = 0; k < L; ++k) v.limbs[k] = _mm512_maskz_permutexvar_epi64(0xFF, index, a.limbs[k]);
  return v;
}
BLS24_IFMA inline LaneVector permute2(const LaneVector& a, __m512i index, const LaneVector& b) {
  LaneVector v;
  for (int k = 0; k < L; ++k) v.limbs[k] = _mm512_permutex2var_epi64(a.limbs[k], index, b.limbs[k]);
  return v;
}
BLS24_IFMA inline LaneVector blend(__mmask8 mask, const LaneVector& a, const LaneVector& b) {
  LaneVector v;
  for (int k = 0; k < L; ++k) v.limbs[k] = _mm512_mask_blend_epi64(mask, a.limbs[k], b.limbs[k]);
  return v;
}

// Carries every limb's excess, of either sign, into the next limb; the value must be
// non-negative and below 2^676.
BLS24_IFMA inline LaneVector carried(const LaneVector& a) {
  const __m512i mask = _mm512_set1_epi64(kMask);
  __m512i carry = _mm512_setzero_si512();
  LaneVector v;
#pragma GCC unroll 13
  for (int k = 0; k < L; ++k) {
    const __m512i w = _mm512_add_epi64(a.limbs[k], carry);
    carry = signedCarryOf(w);
    v.limbs[k] = _mm512_and_si512(w, mask);
  }
  return v;
}

// A loose value made normalised: v + 2^10 p.
BLS24_IFMA inline LaneVector normalised(const LaneVector& a) { return carried(a + broadcast(kOffset.limb)); }

// A normalised value below 2^20 p brought below 2p: v - q p for q = floor(top limb
// floor(2^676 / p) / 2^52), which is at most v / p and falls short of it by less than 2.
BLS24_IFMA inline LaneVector reduced(const LaneVector& a) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i q = _mm512_madd52hi_epu64(zero, a.limbs[L - 1], _mm512_set1_epi64(kQuotient));
  LaneVector v;
  __m512i high = zero;  // the high half of q p_(k-1)
  for (int k = 0; k < L; ++k) {
    const __m512i pk = _mm512_set1_epi64(static_cast<long long>(kP52[k]));
    const __m512i low = _mm512_madd52lo_epu64(zero, q, pk);
    v.limbs[k] = _mm512_sub_epi64(_mm512_sub_epi64(a.limbs[k], low), high);
    high = _mm512_madd52hi_epu64(zero, q, pk);
  }
  return carried(v);
}

// The Montgomery product a b / 2^676 of normalised values below 2^20 p (CIOS over 52-bit
// digits): normalised and below 2p. The limbs of the running value t are left unnormalised
// between rows: each gathers at most four terms below 2^52 per row over thirteen rows, far
// below 2^64.
BLS24_IFMA inline LaneVector operator*(const LaneVector& a, const LaneVector& b) {
  const __m512i mask = _mm512_set1_epi64(kMask);
  const __m512i pinv = _mm512_set1_epi64(kPInv52);
  const __m512i zero = _mm512_setzero_si512();
  LaneVector t;
#pragma GCC unroll 13
  for (int k = 0; k < L; ++k) t.limbs[k] = zero;
#pragma GCC unroll 13
  for (int i = 0; i < L; ++i) {
    const __m512i bi = b.limbs[i];
#pragma GCC unroll 13
    for (int k = 0; k < L; ++k) t.limbs[k] = _mm512_madd52lo_epu64(t.limbs[k], a.limbs[k], bi);
    // m makes t divisible by 2^52; its product with p comes in as the digit is dropped.
    const __m512i m = _mm512_and_si512(_mm512_madd52lo_epu64(zero, t.limbs[0], pinv), mask);
#pragma GCC unroll 13
    for (int k = 0; k < L; ++k)
      t.limbs[k] = _mm512_madd52lo_epu64(t.limbs[k], _mm512_set1_epi64(static_cast<long long>(kP52[k])), m);
    const __m512i carry = carryOf(t.limbs[0]);
    // The high halves belong one limb up, which after the shift by one limb is limb k.
#pragma GCC unroll 13
    for (int k = 0; k < L - 1; ++k) {
      const __m512i w = _mm512_madd52hi_epu64(t.limbs[k + 1], a.limbs[k], bi);
      t.limbs[k] = _mm512_madd52hi_epu64(w, _mm512_set1_epi64(static_cast<long long>(kP52[k])), m);
    }
    t.limbs[L - 1] = _mm512_madd52hi_epu64(_mm512_madd52hi_epu64(zero, a.limbs[L - 1], bi),
                                           _mm512_set1_epi64(static_cast<long long>(kP52[L - 1])), m);
    t.limbs[0] = _mm512_add_epi64(t.limbs[0], carry);
  }
  return carried(t);
}

}  // namespace lanes
}  // namespace bls24
