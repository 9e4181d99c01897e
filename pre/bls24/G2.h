#pragma once

#include "pre/bls24/Big.h"
#include "pre/bls24/Fp4.h"
#include "pre/bls24/Scalar.h"

namespace bls24 {

// Point of the twist y^2 = x^3 + 10/s over Fp4, affine, with an infinity marker.
// Infinity holds zero coordinates.
class G2 {
 public:
  G2() = default;  // the point at infinity

  static G2 infinity() { return G2(); }
  // No curve check; see isOnCurve().
  static G2 fromAffine(const Fp4& x, const Fp4& y);
  // The system's fixed generator h, of order r.
  static const G2& generator();

  bool isInfinity() const { return atInfinity; }
  const Fp4& x() const { return affineX; }
  const Fp4& y() const { return affineY; }
  bool isOnCurve() const;

  friend bool operator==(const G2& a, const G2& b);
  friend bool operator!=(const G2& a, const G2& b) { return !(a == b); }
  G2 operator-() const;
  friend G2 operator+(const G2& a, const G2& b);
  G2 dbl() const;
  // The twist endomorphism (untwist, p-power Frobenius, twist); on points of order r it
  // is multiplication by x.
  G2 psi() const;

 private:
  Fp4 affineX, affineY;
  bool atInfinity = true;
};

// k*Q for Q of order r (other points give another point of the twist, not k*Q):
// k mod r = sum d_i x^i and k Q = sum d_i psi^i(Q), evaluated with fixed signed odd 5-bit
// windows (baseXOddWindows), masked table look-ups and masked negations, so the sequence of
// field operations does not depend on k. Q itself is treated as public.
G2 mul(const G2& q, const Big& k);

}  // namespace bls24
