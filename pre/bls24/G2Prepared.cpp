#include "pre/bls24/G2Prepared.h"

#include "pre/bls24/Curve.h"

namespace bls24 {

G2Prepared::G2Prepared(const G2& q) : pointValue(q) {
  // Affine doubling and addition with the affine slopes. A zero denominator (infinity,
  // whose coordinates are zero, or a point not of order r) inverts to zero and the walk
  // goes on, so every point gets a full set of lines.
  const Big& x = Curve::get().x;
  lineValues.reserve(static_cast<size_t>(x.bitLength()) + 8);
  Fp4 xt = q.x(), yt = q.y();
  const Fp4& xq = q.x();
  const Fp4& yq = q.y();
  for (int i = x.bitLength() - 2; i >= 0; --i) {
    Fp4 xt2 = xt.square();
    Fp4 lambda = (xt2.dbl() + xt2) * yt.dbl().inverseVartime();
    lineValues.push_back({yt - lambda * xt, lambda});
    Fp4 x3 = lambda.square() - xt.dbl();
    yt = lambda * (xt - x3) - yt;
    xt = x3;
    if (x.bit(i)) {
      lambda = (yt - yq) * (xt - xq).inverseVartime();
      lineValues.push_back({yt - lambda * xt, lambda});
      x3 = lambda.square() - xt - xq;
      yt = lambda * (xt - x3) - yt;
      xt = x3;
    }
  }
}

}  // namespace bls24
