#pragma once

#include "pre/bls24/Fp24.h"

namespace bls24 {

// An element of the cyclotomic subgroup of Fp24 (order dividing p^8 - p^4 + 1) kept by four
// of its six coefficients over Fp4: with Fp24 = Fp4[W] / (W^6 - s), those of W, W^2, W^4
// and W^5. Squaring in this form costs six Fp4 squarings instead of the three Fp8
// squarings of Fp24::cyclotomicSquare, which makes long runs of squarings (the powers by
// the curve parameter x in the final exponentiation) about a third cheaper. The two
// missing coefficients are recovered at the end (Karabina's compressed squaring).
class CompressedCyclotomic {
 public:
  explicit CompressedCyclotomic(const Fp24& x);

  CompressedCyclotomic square() const;
  friend bool operator==(const CompressedCyclotomic& x, const CompressedCyclotomic& y) {
    return x.g1 == y.g1 && x.g2 == y.g2 && x.g4 == y.g4 && x.g5 == y.g5;
  }

  // Recovers the full elements of in[0..count) into out[0..count) with one shared
  // inversion. Returns false, leaving out untouched, when one of them cannot be recovered
  // from its four coefficients (its W coefficient is zero, as for 1 itself); the caller then
  // takes the uncompressed path. Variable time (public values only).
  static bool decompress(const CompressedCyclotomic* in, Fp24* out, int count);

 private:
  friend class CompressedCyclotomicLanes;
  CompressedCyclotomic(const Fp4& c1, const Fp4& c2, const Fp4& c4, const Fp4& c5) : g1(c1), g2(c2), g4(c4), g5(c5) {}

  // Coefficients of W, W^2, W^4 and W^5.
  Fp4 g1, g2, g4, g5;
};

}  // namespace bls24
