#include "pre/bls24/Fp24.h"

#include "pre/bls24/Curve.h"

namespace bls24 {

Fp24 operator*(const Fp24& x, const Fp24& y) {
  // Karatsuba for the cubic extension W^3 = t: six Fp8 products, combined unreduced and
  // reduced once per coefficient.
  Fp8Wide v0 = Fp8Wide::product(x.a, y.a);
  Fp8Wide v1 = Fp8Wide::product(x.b, y.b);
  Fp8Wide v2 = Fp8Wide::product(x.c, y.c);
  Fp8Wide c0 = (Fp8Wide::product(Fp8::lazySum(x.b, x.c), Fp8::lazySum(y.b, y.c)) - v1 - v2).mulT() + v0;
  Fp8Wide c1 = Fp8Wide::product(Fp8::lazySum(x.a, x.b), Fp8::lazySum(y.a, y.b)) - v0 - v1 + v2.mulT();
  Fp8Wide c2 = Fp8Wide::product(Fp8::lazySum(x.a, x.c), Fp8::lazySum(y.a, y.c)) - v0 - v2 + v1;
  return Fp24(c0.reduce(), c1.reduce(), c2.reduce());
}

Fp24 Fp24::mulSimple(const Fp24& x, const Fp24& y) {
  Fp8 v0 = Fp8::mulSimple(x.a, y.a);
  Fp8 v1 = Fp8::mulSimple(x.b, y.b);
  Fp8 v2 = Fp8::mulSimple(x.c, y.c);
  Fp8 c0 = (Fp8::mulSimple(Fp8::lazySum(x.b, x.c), Fp8::lazySum(y.b, y.c)) - v1 - v2).mulT() + v0;
  Fp8 c1 = Fp8::mulSimple(Fp8::lazySum(x.a, x.b), Fp8::lazySum(y.a, y.b)) - v0 - v1 + v2.mulT();
  Fp8 c2 = Fp8::mulSimple(Fp8::lazySum(x.a, x.c), Fp8::lazySum(y.a, y.c)) - v0 - v2 + v1;
  return Fp24(c0, c1, c2);
}

Fp24 operator/(const Fp24& x, const Fp24& y) { return x * y.inverse(); }

void Fp24::mulBySparse(const Fp8& l0, const Fp4& l1) {
  // Karatsuba over the cubic extension for (l0, l1, 0), the products combined unreduced:
  // three Fp8 products by l0 and four Fp4 products by l1.
  auto mulL1 = [&l1](const Fp8& v) { return Fp8Wide{Fp4Wide::product(v.a, l1), Fp4Wide::product(v.b, l1)}; };
  const Fp8Wide v0 = Fp8Wide::product(a, l0);
  const Fp8Wide v1 = mulL1(b);
  const Fp8Wide c1 = Fp8Wide::product(Fp8::lazySum(a, b), Fp8(Fp4::lazySum(l0.a, l1), l0.b)) - v0 - v1;
  const Fp8Wide c0 = v0 + mulL1(c).mulT();
  const Fp8Wide c2 = v1 + Fp8Wide::product(c, l0);
  a = c0.reduce();
  b = c1.reduce();
  c = c2.reduce();
}

namespace {
// x k for k in Fp, unreduced: four Fp products.
Fp4Wide productByFp(const Fp4& x, const Fp& k) {
  return {{FpWide::product(x.a.a, k), FpWide::product(x.a.b, k)},
          {FpWide::product(x.b.a, k), FpWide::product(x.b.b, k)}};
}

// An element x0 + x1 u + x2 u^2 of Fp4[u] / (u^3 - s), unreduced.
struct CubicWide {
  Fp4Wide x0, x1, x2;
};

// (a0 + a1 u + a2 u^2)(m0 + m1 u) in five Fp4 products, Karatsuba for the u term; operand
// coefficients below 4p.
CubicWide productByLinear(const Fp4& a0, const Fp4& a1, const Fp4& a2, const Fp4& m0, const Fp4& m1) {
  const Fp4Wide p00 = Fp4Wide::product(a0, m0);
  const Fp4Wide p11 = Fp4Wide::product(a1, m1);
  const Fp4Wide p21 = Fp4Wide::product(a2, m1);
  return {p00 + p21.mulS(), Fp4Wide::product(Fp4::lazySum(a0, a1), Fp4::lazySum(m0, m1)) - p00 - p11,
          p11 + Fp4Wide::product(a2, m0)};
}
}  // namespace

void Fp24::mulBySparse(const Fp& yp, const Fp4& lc, const Fp4& l1) {
  // With u = W^2 (u^3 = s), f = A + W B for A the even and B the odd powers of W, and the
  // line is yp + W M with M = l1 + lc u. By Karatsuba f l = (A yp + u B M) + W ((A + B)(yp + M)
  // - A yp - B M): 12 + 45 + 45 Fp products instead of 107 for the general form. The W^k
  // coefficient of f sits in a.a, b.a, c.a, a.b, b.b, c.b for k = 0..5.
  const Fp4Wide p0[3] = {productByFp(a.a, yp), productByFp(c.a, yp), productByFp(b.b, yp)};
  const CubicWide p1 = productByLinear(b.a, a.b, c.b, l1, lc);
  const Fp4 ypl1(Fp2(Fp::lazySum(l1.a.a, yp), l1.a.b), l1.b);
  const CubicWide p2 =
      productByLinear(Fp4::lazySum(a.a, b.a), Fp4::lazySum(c.a, a.b), Fp4::lazySum(b.b, c.b), ypl1, lc);
  // Even part A yp + u B M, odd part (A + B)(yp + M) - A yp - B M.
  a.a = (p0[0] + p1.x2.mulS()).reduce();
  c.a = (p0[1] + p1.x0).reduce();
  b.b = (p0[2] + p1.x1).reduce();
  b.a = (p2.x0 - p0[0] - p1.x0).reduce();
  a.b = (p2.x1 - p0[1] - p1.x1).reduce();
  c.b = (p2.x2 - p0[2] - p1.x2).reduce();
}

Fp24 Fp24::square() const {
  // Chung-Hasan squaring (SQR2), the five Fp8 results combined unreduced; 2ab and 2bc as
  // products by the unreduced 2a and 2c (below 2p, which the products accept).
  Fp8Wide s0 = Fp8Wide::square(a);
  Fp8Wide s1 = Fp8Wide::product(Fp8::lazySum(a, a), b);
  Fp8Wide s2 = Fp8Wide::square(a - b + c);
  Fp8Wide s3 = Fp8Wide::product(b, Fp8::lazySum(c, c));
  Fp8Wide s4 = Fp8Wide::square(c);
  return Fp24((s0 + s3.mulT()).reduce(), (s1 + s4.mulT()).reduce(), (s1 + s2 + s3 - s0 - s4).reduce());
}

Fp24 Fp24::squareSimple(const Fp24& x) {
  Fp8 s0 = Fp8::squareSimple(x.a);
  Fp8 s1 = Fp8::mulSimple(x.a, x.b).dbl();
  Fp8 s2 = Fp8::squareSimple(x.a - x.b + x.c);
  Fp8 s3 = Fp8::mulSimple(x.b, x.c).dbl();
  Fp8 s4 = Fp8::squareSimple(x.c);
  return Fp24(s0 + s3.mulT(), s1 + s4.mulT(), s1 + s2 + s3 - s0 - s4);
}

Fp24 Fp24::cyclotomicSquare() const {
  // Granger-Scott squaring: with q = p^4 the element lies in the cyclotomic subgroup of
  // Fq6 = Fq2[W] / (W^3 - t), where the Fq2 conjugation is x -> x^q (t -> -t).
  Fp8 A = a.square();
  Fp8 B = c.square().mulT();
  Fp8 C = b.square();
  // 3A - 2 conj(a) = A + 2 (A - conj(a)) and 3B + 2 conj(b) = B + 2 (B + conj(b)).
  Fp8 na(A.a + (A.a - a.a).dbl(), A.b + (A.b + a.b).dbl());
  Fp8 nb(B.a + (B.a + b.a).dbl(), B.b + (B.b - b.b).dbl());
  Fp8 nc(C.a + (C.a - c.a).dbl(), C.b + (C.b + c.b).dbl());
  return Fp24(na, nb, nc);
}

namespace {
// x^-1 = adj(x) / N(x): the adjugate over Fp8 and the norm to Fp8, whose inverse invertNorm
// supplies.
template <class InvertNorm>
Fp24 inverseThroughNorm(const Fp24& x, InvertNorm invertNorm) {
  Fp8 c0 = x.a.square() - (x.b * x.c).mulT();
  Fp8 c1 = x.c.square().mulT() - x.a * x.b;
  Fp8 c2 = x.b.square() - x.a * x.c;
  Fp8 norm = x.a * c0 + (x.c * c1 + x.b * c2).mulT();
  Fp8 ni = invertNorm(norm);
  return Fp24(c0 * ni, c1 * ni, c2 * ni);
}
}  // namespace

Fp24 Fp24::inverseVartime() const {
  return inverseThroughNorm(*this, [](const Fp8& n) { return n.inverseVartime(); });
}

Fp24 Fp24::inverse() const {
  return inverseThroughNorm(*this, [](const Fp8& n) { return n.inverse(); });
}

Fp24 Fp24::frobenius(int n) const {
  const Curve& cv = Curve::get();
  Fp24 x = *this;
  auto scale = [&x](const Fp2* k) {
    Fp24 out;
    for (int j = 0; j < 12; ++j) out.coeff(j) = x.coeff(j) * k[j];
    x = out;
  };
  while (n >= 8) {
    scale(cv.frobW8);
    n -= 8;
  }
  while (n >= 4) {
    scale(cv.frobW4);
    n -= 4;
  }
  while (n >= 2) {
    scale(cv.frobW2);
    n -= 2;
  }
  if (n == 1) {
    Fp24 out;
    for (int j = 0; j < 12; ++j) out.coeff((7 * j) % 12) = x.coeff(j).conj() * cv.frobW[j];
    x = out;
  }
  return x;
}

Fp24 Fp24::powVartime(const Big& e) const {
  Fp24 acc = one();
  for (int i = e.bitLength() - 1; i >= 0; --i) {
    acc = acc.square();
    if (e.bit(i)) acc = acc * *this;
  }
  return acc;
}

namespace {
template <class F24, class F2>
F2& coeffOf(F24& x, int j) {
  auto& part8 = (j % 3 == 0) ? x.a : (j % 3 == 1) ? x.b : x.c;
  auto& part4 = ((j / 3) % 2 == 0) ? part8.a : part8.b;
  return (j / 6 == 0) ? part4.a : part4.b;
}
}  // namespace

Fp2& Fp24::coeff(int j) { return coeffOf<Fp24, Fp2>(*this, j); }
const Fp2& Fp24::coeff(int j) const { return coeffOf<const Fp24, const Fp2>(*this, j); }

}  // namespace bls24
