#include "pre/bls24/Scalar.h"

#include <gmp.h>

#include <algorithm>
#include <vector>

#include "pre/bls24/Curve.h"

namespace bls24 {

void baseXDigits(const Big& k, uint64_t digits[8]) {
  const Curve& cv = Curve::get();
  Big rest = k % cv.r;
  for (int i = 0; i < 8; ++i) {
    Big quotient = rest / cv.x;
    digits[i] = (rest - quotient * cv.x).limb(0);
    rest = quotient;
  }
}

void baseXOddWindows(const Big& k, OddDigit windows[8][kOddWindows]) {
  using Wide = __int128;
  using UWide = unsigned __int128;
  uint64_t digits[8];
  baseXDigits(k, digits);
  const Wide x = static_cast<Wide>(Curve::get().x.limb(0));
  Wide d[8];
  for (int i = 0; i < 8; ++i) d[i] = static_cast<Wide>(digits[i]);
  // An even d_0 takes 1 - x^4 + x * x^7 (a multiple of r): d_7 grows below 2x < 2^65.
  Wide even = static_cast<Wide>(~digits[0] & 1);
  d[0] += even;
  d[4] -= even;
  d[7] += x & (0 - even);
  // Then each even d_i (i >= 1) takes +1 and d_(i-1) takes -x: x is even, so parities below
  // stay, and every |d_i| stays at most 2x < 2^65.
  for (int i = 7; i >= 1; --i) {
    Wide e = ~d[i] & 1;
    d[i] += e;
    d[i - 1] -= x & (0 - e);
  }
  auto store = [](OddDigit& out, int64_t w, uint64_t sign) {
    uint64_t s = static_cast<uint64_t>(w >> 63);
    uint64_t magnitude = (static_cast<uint64_t>(w) ^ s) - s;
    out.index = static_cast<uint32_t>(magnitude >> 1);
    out.negate = s ^ sign;
  };
  for (int i = 0; i < 8; ++i) {
    Wide sign = d[i] >> 127;
    UWide m = static_cast<UWide>((d[i] ^ sign) - sign);  // odd, below 2^65
    for (int j = 0; j + 1 < kOddWindows; ++j) {
      // w = (m mod 64) - 32 is odd, and (m - w) / 32 = 2 floor(m / 64) + 1 is odd again.
      int64_t w = static_cast<int64_t>(m & 63) - 32;
      m = (m - static_cast<UWide>(static_cast<Wide>(w))) >> kOddWindowBits;
      store(windows[i][j], w, static_cast<uint64_t>(sign));
    }
    // Twelve steps leave m odd and below 2^(65 - 60).
    store(windows[i][kOddWindows - 1], static_cast<int64_t>(m), static_cast<uint64_t>(sign));
  }
}

Big inverseModR(const Big& a) {
  const Big& r = Curve::get().r;
  Big base = a % r;
  if (base.isZero()) return Big();
  Big exponent = r - Big(2);
  mpz_t b, e, m, out;
  mpz_inits(b, e, m, out, nullptr);
  mpz_import(b, Big::kLimbs, -1, sizeof(uint64_t), 0, 0, base.data());
  mpz_import(e, Big::kLimbs, -1, sizeof(uint64_t), 0, 0, exponent.data());
  mpz_import(m, Big::kLimbs, -1, sizeof(uint64_t), 0, 0, r.data());
  mpz_powm_sec(out, b, e, m);
  Big result;
  size_t count = 0;
  mpz_export(result.data(), &count, -1, sizeof(uint64_t), 0, 0, out);
  mpz_clears(b, e, m, out, nullptr);
  return result;
}

Big mulAddModR(const Big& a, const Big& b, const Big& c) {
  static_assert(sizeof(mp_limb_t) == sizeof(uint64_t), "GMP limbs are 64-bit words");
  const Big& r = Curve::get().r;
  constexpr mp_size_t n = Big::kLimbs;
  constexpr mp_size_t wide = 2 * n + 1;
  const mp_size_t rLimbs = (r.bitLength() + 63) / 64;
  const auto limbs = [](const Big& v) { return reinterpret_cast<const mp_limb_t*>(v.data()); };
  std::vector<mp_limb_t> scratch(std::max(mpn_sec_mul_itch(n, n), mpn_sec_div_r_itch(wide, rLimbs)));
  mp_limb_t sum[wide] = {};
  mp_limb_t addend[wide] = {};
  mpn_sec_mul(sum, limbs(a), n, limbs(b), n, scratch.data());
  std::copy(limbs(c), limbs(c) + n, addend);
  mpn_add_n(sum, sum, addend, wide);  // below 2^1281: no carry out of the top word
  mpn_sec_div_r(sum, wide, limbs(r), rLimbs, scratch.data());
  Big result;
  std::copy(sum, sum + rLimbs, result.data());
  // The operands were secret: leave none of them in memory.
  auto wipe = [](mp_limb_t* p, size_t count) {
    volatile mp_limb_t* v = p;
    for (size_t i = 0; i < count; ++i) v[i] = 0;
  };
  wipe(sum, wide);
  wipe(addend, wide);
  wipe(scratch.data(), scratch.size());
  return result;
}

}  // namespace bls24
