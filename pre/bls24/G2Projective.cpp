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
  // Seven squarings and two products: 2 Y Z and 2 X Y come from squarings of sums, and the
  // squarings feeding only sums stay unreduced. Each Fp4Wide::square is below 2U (U =
  // p 2^634), so the sums below skip the range correction.
  const Fp4Wide bw = Fp4Wide::square(y);
  const Fp4Wide zzw = Fp4Wide::square(z);
  const Fp4Wide xxw = Fp4Wide::square(x);
  const Fp4 b = bw.reduce();
  const Fp4 e = mulByThreeTwistB(zzw.reduce());
  const Fp4 f = e.dbl() + e;
  // (Y + Z)^2 - B - Z^2 and (X + Y)^2 - X^2 - B, offset by 4U (above the subtrahends).
  const Fp4 h = Fp4Wide::differencePlus<2>(Fp4Wide::square(y + z), Fp4Wide::sumUnchecked(bw, zzw)).reduce();
  const Fp4 xy2 = Fp4Wide::differencePlus<2>(Fp4Wide::square(x + y), Fp4Wide::sumUnchecked(xxw, bw)).reduce();
  Line line{h, e - b, Fp4Wide::sumUnchecked(xxw, Fp4Wide::sumUnchecked(xxw, xxw)).reduce()};
  // 12 E^2 = 3 (2E)^2 is below 6U; offset 8U.
  const Fp4Wide e2 = Fp4Wide::square(e.dbl());
  y = Fp4Wide::differencePlus<3>(Fp4Wide::square(b + f), Fp4Wide::sumUnchecked(e2, Fp4Wide::sumUnchecked(e2, e2)))
          .reduce();
  x = xy2 * (b - f);
  // 8 Y^3 Z = (2B)(2 * 2 Y Z), the doubled operands unreduced (the product takes them).
  z = Fp4Wide::product(Fp4::lazySum(b, b), Fp4::lazySum(h, h)).reduce();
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
