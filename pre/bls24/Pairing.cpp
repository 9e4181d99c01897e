#include "pre/bls24/Pairing.h"

#include <array>

#include "pre/bls24/CompressedCyclotomic.h"
#include "pre/bls24/ConstantTime.h"
#include "pre/bls24/Curve.h"
#include "pre/bls24/Scalar.h"

namespace bls24 {

namespace {

// Multiplies f by the line yp + c t + d W (d = lambda xp), that is l = (l0, l1, 0) over
// Fp8 with l0 = yp + c t (yp in Fp) and l1 = d (in Fp4). Sparse product, 5 Fp8 products
// of which 4 are sparse.
void mulByLine(Fp24& f, const Fp4& c, const Fp4& d, const Fp& yp) {
  // (A + B t)(yp + c t) = A yp + B c s + (A c + B yp) t
  auto mulL0 = [&](const Fp8& v) { return Fp8(v.a * yp + (v.b * c).mulS(), v.a * c + v.b * yp); };
  auto mulL1 = [&](const Fp8& v) { return Fp8(v.a * d, v.b * d); };
  Fp8 v0 = mulL0(f.a);
  Fp8 v1 = mulL1(f.b);
  Fp8 l01(Fp4(Fp2(yp)) + d, c);
  Fp8 c1 = Fp8::lazySum(f.a, f.b) * l01 - v0 - v1;
  Fp8 c0 = v0 + mulL1(f.c).mulT();
  Fp8 c2 = v1 + mulL0(f.c);
  f = Fp24(c0, c1, c2);
}

// t^(2^33), t^(2^35), t^(2^52), t^(2^63): the factors of t^x for x = 2^63 + 2^52 + 2^35 + 2^33,
// by repeated squaring with square(t).
template <class T, class Square>
std::array<T, 4> powersInX(T t, Square square) {
  for (int i = 0; i < 33; ++i) t = square(t);
  const T p33 = t;
  t = square(square(t));
  const T p35 = t;
  for (int i = 35; i < 52; ++i) t = square(t);
  const T p52 = t;
  for (int i = 52; i < 63; ++i) t = square(t);
  return {p33, p35, p52, t};
}

// f^x for f in the cyclotomic subgroup. The squarings run in compressed form and the four
// factors are recovered together; when they cannot be, full cyclotomic squarings are used.
Fp24 powX(const Fp24& f) {
  const std::array<CompressedCyclotomic, 4> compressed =
      powersInX(CompressedCyclotomic(f), [](const CompressedCyclotomic& c) { return c.square(); });
  std::array<Fp24, 4> factors;
  if (!CompressedCyclotomic::decompress(compressed.data(), factors.data(), 4))
    factors = powersInX(f, [](const Fp24& c) { return c.cyclotomicSquare(); });
  return factors[0] * factors[1] * factors[2] * factors[3];
}

}  // namespace

Fp24 millerLoop(const G2Prepared& q, const G1& p) {
  G1 pa = p.normalised();
  const Fp& xp = pa.X();
  const Fp& yp = pa.Y();
  const Big& x = Curve::get().x;
  const std::vector<G2Prepared::Line>& lines = q.lines();
  size_t next = 0;
  Fp24 f = Fp24::one();
  for (int i = x.bitLength() - 2; i >= 0; --i) {
    f = f.square();
    mulByLine(f, lines[next].c, lines[next].lambda * xp, yp);
    ++next;
    if (x.bit(i)) {
      mulByLine(f, lines[next].c, lines[next].lambda * xp, yp);
      ++next;
    }
  }
  return f;
}

Fp24 millerLoop(const G2& q, const G1& p) { return millerLoop(G2Prepared(q), p); }

GT finalExponentiation(const Fp24& f) {
  // Easy part: f^((p^12 - 1)(p^4 + 1)).
  Fp24 t = f.conj() * f.inverseVartime();
  t = t.frobenius(4) * t;
  // Hard part: 3 (p^8 - p^4 + 1) / r = (x - 1)^2 (x + p)(x^2 + p^2)(x^4 + p^4 - 1) + 3.
  Fp24 a = powX(t) * t.conj();
  a = powX(a) * a.conj();
  Fp24 b = powX(a) * a.frobenius(1);
  Fp24 c = powX(powX(b)) * b.frobenius(2);
  Fp24 d = powX(powX(powX(powX(c)))) * c.frobenius(4) * c.conj();
  return d * t.cyclotomicSquare() * t;
}

GT pairing(const G2Prepared& q, const G1& p) {
  if (q.isInfinity() || p.isInfinity()) return GT::one();
  return finalExponentiation(millerLoop(q, p));
}

GT pairing(const G2& q, const G1& p) {
  if (q.isInfinity() || p.isInfinity()) return GT::one();
  return pairing(G2Prepared(q), p);
}

GT pow(const GT& w, const Big& e) {
  // w^e = prod frob^i(w)^(d_i) for the base-x digits d_i of e mod r, with fixed 4-bit
  // windows shared by all digits.
  uint64_t digits[8];
  baseXDigits(e, digits);
  Fp24 table[8][16];
  table[0][0] = Fp24::one();
  table[0][1] = w;
  for (int j = 2; j < 16; ++j) table[0][j] = (j % 2 == 0) ? table[0][j / 2].cyclotomicSquare() : table[0][j - 1] * w;
  for (int i = 1; i < 8; ++i) {
    for (int j = 0; j < 16; ++j) table[i][j] = table[i - 1][j].frobenius(1);
  }
  Fp24 acc = Fp24::one();
  for (int win = 15; win >= 0; --win) {
    if (win != 15) acc = acc.cyclotomicSquare().cyclotomicSquare().cyclotomicSquare().cyclotomicSquare();
    for (int i = 0; i < 8; ++i) {
      unsigned digit = static_cast<unsigned>(digits[i] >> (4 * win)) & 15;
      acc = acc * lookup(table[i], 16, digit);
    }
  }
  return acc;
}

}  // namespace bls24
