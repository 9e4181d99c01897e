#pragma once

#include "pre/bls24/Big.h"
#include "pre/bls24/Fp.h"
#include "pre/bls24/Scalar.h"

namespace bls24 {

// Point of E(Fp): y^2 = x^3 + 10, in Jacobian coordinates (X, Y, Z) = (X/Z^2, Y/Z^3)
// with a form marker. A normalised point is affine (Z taken as 1); a general point has
// any Z; coordinates are kept exactly as computed, because the capsule encoding writes
// them as held.
class G1 {
 public:
  enum class Form { Infinity, Normalised, General };

  G1() = default;  // the point at infinity

  static G1 infinity() { return G1(); }
  static G1 fromAffine(const Fp& x, const Fp& y);
  static G1 fromJacobian(const Fp& X, const Fp& Y, const Fp& Z);
  // The system's fixed generator g (not of order r; n*g is infinity).
  static const G1& generator();

  Form form() const { return formValue; }
  bool isInfinity() const;
  // Coordinates as held; Z is 1 for a normalised point. Infinity holds (1, 1, 0).
  const Fp& X() const { return xCoord; }
  const Fp& Y() const { return yCoord; }
  Fp Z() const;

  // The same point in normalised (affine) form; infinity stays infinity.
  G1 normalised() const;
  bool isOnCurve() const;
  // Same point of the curve, whatever the representation.
  bool samePoint(const G1& other) const;

  G1 dbl() const;
  G1 operator-() const;
  friend G1 operator+(const G1& a, const G1& b);

 private:
  Fp xCoord = Fp::one(), yCoord = Fp::one(), zCoord;
  Form formValue = Form::Infinity;
};

// The library's G1 multiplication: k = u0 + u1 x^4 and u0*P + u1*psi(P) by a joint sparse
// form double-and-add. Equals k*P only for P of order r; the result is not normalised and
// its coordinates are those the capsule encoding carries. k must be below 2^640.
// Every digit position costs one doubling and one addition (discarded for a zero digit
// pair) of a point picked with masks; the number of digit positions follows the length
// of the scalar's halves.
G1 mul(const G1& p, const Big& k);

}  // namespace bls24
