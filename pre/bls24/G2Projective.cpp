#include "pre/bls24/G2Projective.h"

namespace bls24 {

namespace {
// v * 3b' for the twist's b' = (5 - 5i) s: with v s computed by mulS, 3b' v = 15 (1 - i) v s
// and (x + y i)(1 - i) = (x + y) + (y - x) i, so only additions are needed.
Fp4 mulByThreeTwistB(const Fp4& v) {
  auto times15 = [](const Fp& x) { return x.dbl().dbl().dbl().dbl() - x; };
  auto apply = [&times15](const Fp2& c) { return Fp2(times15(c.a + c.b), times15(c.b - c.a)); };
  const Fp4 vs = v.mulS();
  return Fp4(apply(vs.a), apply(vs.b));
}
}  // namespace

G2Projective::Line G2Projective::dbl() {
  // With B = Y^2, E = 3 b' Z^2 and F = 3E (b' the twist's constant), 2T is
  // (2 X Y (B - F), (B + F)^2 - 12 E^2, 8 Y^3 Z), and the tangent times 2 yT Z^2 = 2 Y Z is
  // 2 Y Z yp + (E - B) t + 3 X^2 xp W, since 2 y^2 - 3 x^3 = 3 b' - y^2 on the curve.
  const Fp4 b = y.square();
  const Fp4 zz = z.square();
  const Fp4 e = mulByThreeTwistB(zz);
  const Fp4 f = e.dbl() + e;
  const Fp4 h = (y + z).square() - b - zz;  // 2 Y Z
  const Fp4 xx = x.square();
  Line line{h, e - b, xx.dbl() + xx};
  const Fp4 e2 = e.square();
  const Fp4 x3 = (x * y).dbl() * (b - f);
  const Fp4 y3 = (b + f).square() - (e2.dbl() + e2).dbl().dbl();
  z = (b * h).dbl().dbl();
  x = x3;
  y = y3;
  return line;
}

G2Projective::Line G2Projective::add(const G2& q) {
  // theta = Y - yQ Z and l = X - xQ Z give the slope theta / l; the line through Q
  // times l is l yp + (l yQ - theta xQ) t + theta xp W.
  const Fp4 theta = y - q.y() * z;
  const Fp4 l = x - q.x() * z;
  Line line{l, l * q.y() - theta * q.x(), theta};
  const Fp4 ll = l.square();
  const Fp4 lll = l * ll;
  const Fp4 g = x * ll;
  const Fp4 h = lll + z * theta.square() - g.dbl();
  x = l * h;
  y = theta * (g - h) - y * lll;
  z = z * lll;
  return line;
}

G2 G2Projective::toAffine() const {
  if (z.isZero()) return G2::infinity();
  const Fp4 zi = z.inverseVartime();
  return G2::fromAffine(x * zi, y * zi);
}

}  // namespace bls24
