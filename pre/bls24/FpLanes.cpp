#include "pre/bls24/FpLanes.h"

#include <immintrin.h>

#include "pre/bls24/FpKernels.h"

// Sanitizer builds keep the portable kernels: the vector code is built but never chosen.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BLS24_LANES_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define BLS24_LANES_SANITIZED 1
#endif
#endif

#define BLS24_IFMA __attribute__((target("avx512f,avx512ifma")))

namespace bls24 {

#ifdef BLS24_LANES_SANITIZED
const bool FpLanes::kBuilt = false;
#else
const bool FpLanes::kBuilt = true;
#endif

namespace {

constexpr int L = FpLanes::kLimbs;
constexpr uint64_t kMask = (uint64_t(1) << 52) - 1;

// p in 52-bit limbs, and -p^-1 mod 2^52.
constexpr uint64_t kP52[L] = {0x55558aaaaaaabULL, 0x0355c00021800ULL, 0x7554850155aabULL, 0xcc2fec2ae47a5ULL,
                              0x164486cb0c174ULL, 0xfd142f8dc33aeULL, 0x8dce9f2fed041ULL, 0x8fecb721278aaULL,
                              0x273ac25fa38beULL, 0xdff5b6a5cbe41ULL, 0xd1727afe4bfe0ULL, 0x700f15be8c3d4ULL,
                              0x0000000000015ULL};
constexpr uint64_t kPInv52 = 0x1dfffffffdULL;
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

// 8p written with every limb but the top one at least 2^52 - 1, so that subtracting a
// value's normalised limbs from it leaves no limb negative (the top limb of 8p, about 170,
// exceeds that of any value below 4p by more than the one borrowed).
struct Offset {
  uint64_t limb[L];
};
constexpr Offset eightPBorrowed() {
  uint64_t d[L] = {};
  unsigned __int128 carry = 0;
  for (int k = 0; k < L; ++k) {
    carry += static_cast<unsigned __int128>(kP52[k]) * 8;
    d[k] = static_cast<uint64_t>(carry) & kMask;
    carry >>= 52;
  }
  Offset out{};
  out.limb[0] = d[0] + (uint64_t(1) << 52);
  for (int k = 1; k < L - 1; ++k) out.limb[k] = d[k] + (uint64_t(1) << 52) - 1;
  out.limb[L - 1] = d[L - 1] - 1;
  return out;
}
constexpr Offset kEightP = eightPBorrowed();

struct Vec {
  __m512i l[L];
};

// A shift of every lane by one limb's width. The masked form (all lanes kept) is the same
// instruction; GCC 12's header for the plain one warns of an uninitialised variable.
BLS24_IFMA inline __m512i limbCarry(__m512i w) { return _mm512_maskz_srli_epi64(0xFF, w, 52); }

BLS24_IFMA inline Vec loadVec(const FpLanes& x) {
  Vec v;
  for (int k = 0; k < L; ++k) v.l[k] = _mm512_loadu_si512(x.limb[k]);
  return v;
}

// Carries every limb's excess into the next; the value must be below 2^676.
BLS24_IFMA inline void normaliseInto(FpLanes& out, const Vec& v) {
  const __m512i mask = _mm512_set1_epi64(kMask);
  __m512i carry = _mm512_setzero_si512();
#pragma GCC unroll 13
  for (int k = 0; k < L; ++k) {
    const __m512i w = _mm512_add_epi64(v.l[k], carry);
    carry = limbCarry(w);
    _mm512_storeu_si512(out.limb[k], _mm512_and_si512(w, mask));
  }
}

// Montgomery product a b / 2^676 (CIOS over 52-bit digits). The limbs of the running value t
// are left unnormalised between rows: each gathers at most four terms below 2^52 per row
// over thirteen rows, far below 2^64.
BLS24_IFMA FpLanes montMul(const Vec& a, const Vec& b) {
  const __m512i mask = _mm512_set1_epi64(kMask);
  const __m512i pinv = _mm512_set1_epi64(kPInv52);
  const __m512i zero = _mm512_setzero_si512();
  __m512i t[L];
#pragma GCC unroll 13
  for (int k = 0; k < L; ++k) t[k] = zero;
#pragma GCC unroll 13
  for (int i = 0; i < L; ++i) {
    const __m512i bi = b.l[i];
#pragma GCC unroll 13
    for (int k = 0; k < L; ++k) t[k] = _mm512_madd52lo_epu64(t[k], a.l[k], bi);
    // m makes t divisible by 2^52; its product with p comes in as the digit is dropped.
    const __m512i m = _mm512_and_si512(_mm512_madd52lo_epu64(zero, t[0], pinv), mask);
#pragma GCC unroll 13
    for (int k = 0; k < L; ++k) t[k] = _mm512_madd52lo_epu64(t[k], _mm512_set1_epi64(kP52[k]), m);
    const __m512i carry = limbCarry(t[0]);
    // The high halves belong one limb up, which after the shift by one limb is limb k.
#pragma GCC unroll 13
    for (int k = 0; k < L - 1; ++k) {
      const __m512i w = _mm512_madd52hi_epu64(t[k + 1], a.l[k], bi);
      t[k] = _mm512_madd52hi_epu64(w, _mm512_set1_epi64(kP52[k]), m);
    }
    t[L - 1] = _mm512_madd52hi_epu64(_mm512_madd52hi_epu64(zero, a.l[L - 1], bi), _mm512_set1_epi64(kP52[L - 1]), m);
    t[0] = _mm512_add_epi64(t[0], carry);
  }
  Vec v;
#pragma GCC unroll 13
  for (int k = 0; k < L; ++k) v.l[k] = t[k];
  FpLanes out;
  normaliseInto(out, v);
  return out;
}

BLS24_IFMA Vec broadcast(const uint64_t* limbs) {
  Vec v;
  for (int k = 0; k < L; ++k) v.l[k] = _mm512_set1_epi64(static_cast<long long>(limbs[k]));
  return v;
}

}  // namespace

BLS24_IFMA FpLanes operator*(const FpLanes& a, const FpLanes& b) { return montMul(loadVec(a), loadVec(b)); }

BLS24_IFMA FpLanes operator+(const FpLanes& a, const FpLanes& b) {
  Vec s;
  for (int k = 0; k < L; ++k) s.l[k] = _mm512_add_epi64(_mm512_loadu_si512(a.limb[k]), _mm512_loadu_si512(b.limb[k]));
  FpLanes out;
  normaliseInto(out, s);
  return out;
}

BLS24_IFMA FpLanes operator-(const FpLanes& a, const FpLanes& b) {
  Vec s;
  for (int k = 0; k < L; ++k)
    s.l[k] = _mm512_sub_epi64(
        _mm512_add_epi64(_mm512_loadu_si512(a.limb[k]), _mm512_set1_epi64(static_cast<long long>(kEightP.limb[k]))),
        _mm512_loadu_si512(b.limb[k]));
  FpLanes out;
  normaliseInto(out, s);
  return out;
}

BLS24_IFMA FpLanes FpLanes::load(const Fp* in) {
  // The ten 64-bit words of each element, cut into thirteen 52-bit limbs.
  FpLanes raw;
  for (int j = 0; j < kLanes; ++j) {
    const uint64_t* w = in[j].raw();
    for (int k = 0; k < L; ++k) {
      const int bit = 52 * k, word = bit / 64, shift = bit % 64;
      uint64_t v = word < Fp::kLimbs ? w[word] >> shift : 0;
      if (shift > 12 && word + 1 < Fp::kLimbs) v |= w[word + 1] << (64 - shift);
      raw.limb[k][j] = v & kMask;
    }
  }
  return montMul(loadVec(raw), broadcast(kToLanes));
}

BLS24_IFMA void FpLanes::store(Fp* out) const {
  const FpLanes back = montMul(loadVec(*this), broadcast(kFromLanes));  // below 2p
  for (int j = 0; j < kLanes; ++j) {
    uint64_t w[Fp::kLimbs] = {};
    for (int k = 0; k < L; ++k) {
      const int bit = 52 * k, word = bit / 64, shift = bit % 64;
      w[word] |= back.limb[k][j] << shift;
      if (shift > 12 && word + 1 < Fp::kLimbs) w[word + 1] |= back.limb[k][j] >> (64 - shift);
    }
    detail::fpReduceOnce(out[j].raw(), w);
  }
}

}  // namespace bls24
