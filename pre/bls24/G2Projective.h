#pragma once

#include "pre/bls24/Fp4.h"
#include "pre/bls24/G2.h"

namespace bls24 {

// The Miller loop's walk T -> 2T, T -> T + Q in homogeneous projective coordinates
// (x = X / Z, y = Y / Z) on the twist, each step giving its line without an inversion.
// A line is the affine one (yp + c t + lambda xp W at P = (xp, yp)) times a factor in Fp4,
// which the final exponentiation removes. Variable time only in that the caller picks the
// steps from the public parameter x.
class G2Projective {
 public:
  // The line's value at P = (xp, yp) is (a yp) + c t + (d xp) W.
  struct Line {
    Fp4 a, c, d;
  };

  explicit G2Projective(const G2& q) : x(q.x()), y(q.y()), z(Fp4::one()) {}

  // T = 2T; the tangent at the old T, scaled by 2 yT Z^2.
  Line dbl();
  // T = T + Q for the affine Q (T != +-Q); the line through the old T and Q, scaled by
  // xT Z - xQ Z.
  Line add(const G2& q);
  // T in affine coordinates (for checks; one inversion).
  G2 toAffine() const;

 private:
  Fp4 x, y, z;
};

}  // namespace bls24
