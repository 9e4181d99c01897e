#include "pre/bls24/Scalar.h"

#include <gmp.h>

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

}  // namespace bls24
