#include "pre/bls24/Pairing.h"

#include <array>
#include <utility>

#include "pre/bls24/CompressedCyclotomic.h"
#include "pre/bls24/CompressedCyclotomicLanes.h"
#include "pre/bls24/ConstantTime.h"
#include "pre/bls24/Curve.h"
#include "pre/bls24/FpKernel.h"
#include "pre/bls24/G2Projective.h"
#include "pre/bls24/Scalar.h"

namespace bls24 {

namespace {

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

// The factors of c^x by compressed squarings, in the IFMA kernel's lanes where it runs.
std::array<CompressedCyclotomic, 4> compressedPowersInX(const CompressedCyclotomic& c) {
  if (activeFpKernel() != FpKernel::Ifma) return powersInX(c, [](const CompressedCyclotomic& x) { return x.square(); });
  const std::array<CompressedCyclotomicLanes, 4> inLanes =
      powersInX(CompressedCyclotomicLanes(c), [](const CompressedCyclotomicLanes& x) { return x.square(); });
  return {inLanes[0].toCompressed(), inLanes[1].toCompressed(), inLanes[2].toCompressed(), inLanes[3].toCompressed()};
}

// f^x for f in the cyclotomic subgroup. The squarings run in compressed form and the four
// factors are recovered together; when they cannot be, full cyclotomic squarings are used.
Fp24 powX(const Fp24& f) {
  const std::array<CompressedCyclotomic, 4> compressed = compressedPowersInX(CompressedCyclotomic(f));
  std::array<Fp24, 4> factors;
  if (!CompressedCyclotomic::decompress(compressed.data(), factors.data(), 4))
    factors = powersInX(f, [](const Fp24& c) { return c.cyclotomicSquare(); });
  return factors[0] * factors[1] * factors[2] * factors[3];
}

// The square of a single line l0 + l1 W: l0^2 + 2 l0 l1 W + l1^2 W^2, far cheaper than a
// general square. f is a single line after the first step when no addition follows it.
Fp24 squareOfLine(const Fp8& l0, const Fp4& l1) {
  const Fp8Wide twice{Fp4Wide::product(Fp4::lazySum(l0.a, l0.a), l1), Fp4Wide::product(Fp4::lazySum(l0.b, l0.b), l1)};
  return Fp24(l0.square(), twice.reduce(), Fp8(l1.square()));
}

}  // namespace

Fp24 millerLoop(const G2Prepared& q, const G1& p) {
  G1 pa = p.normalised();
  const Fp& xp = pa.X();
  const Fp& yp = pa.Y();
  const Big& x = Curve::get().x;
  const std::vector<G2Prepared::Line>& lines = q.lines();
  size_t next = 0;
  const int top = x.bitLength() - 2;
  Fp24 f;
  for (int i = top; i >= 0; --i) {
    if (i == top) {
      // f = 1 here: the first line is f.
      f = Fp24(Fp8(Fp4(Fp2(yp)), lines[next].c), Fp8(lines[next].lambda * xp), Fp8());
    } else {
      f = i == top - 1 && !x.bit(top) ? squareOfLine(f.a, f.b.a) : f.square();
      f.mulBySparse(yp, lines[next].c, lines[next].lambda * xp);
    }
    ++next;
    if (x.bit(i)) {
      f.mulBySparse(yp, lines[next].c, lines[next].lambda * xp);
      ++next;
    }
  }
  return f;
}

Fp24 millerLoop(const G2& q, const G1& p) {
  G1 pa = p.normalised();
  const Fp& xp = pa.X();
  const Fp& yp = pa.Y();
  const Big& x = Curve::get().x;
  G2Projective t(q);
  auto line = [&](const G2Projective::Line& l) { return std::make_pair(Fp8(l.a * yp, l.c), l.d * xp); };
  const int top = x.bitLength() - 2;
  Fp24 f;
  for (int i = top; i >= 0; --i) {
    auto [l0, d] = line(t.dbl());
    if (i == top) {
      // f = 1 here: the first line is f.
      f = Fp24(l0, Fp8(d), Fp8());
    } else {
      f = i == top - 1 && !x.bit(top) ? squareOfLine(f.a, f.b.a) : f.square();
      f.mulBySparse(l0, d);
    }
    if (x.bit(i)) {
      auto [a0, ad] = line(t.add(q));
      f.mulBySparse(a0, ad);
    }
  }
  return f;
}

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
  return finalExponentiation(millerLoop(q, p));
}

GT pow(const GT& w, const Big& e) {
  // w^e = prod_i frob^i(w^(d_i)) for the base-x digits d_i of e mod r, each written in signed
  // odd 5-bit windows. A window's share prod_i frob^i(t_i), t_i a masked look-up of an odd
  // power of w conjugated (inverted, w being unitary) by mask for a negative window, is
  // gathered by Horner's rule over i < 4 with t_(i+4) taken from a table of frob^4 images:
  // frob(frob(frob(u_3) u_2) u_1) u_0 for u_i = t_i frob^4(t_(i+4)), three Frobenius maps
  // per window.
  OddDigit windows[8][kOddWindows];
  baseXOddWindows(e, windows);
  Fp24 table[2][16];
  table[0][0] = w;
  const Fp24 square = w.cyclotomicSquare();
  for (int j = 1; j < 16; ++j) table[0][j] = table[0][j - 1] * square;
  for (int j = 0; j < 16; ++j) table[1][j] = table[0][j].frobenius(4);
  auto pick = [&table](int half, const OddDigit& d) {
    Fp24 t = lookup(table[half], 16, d.index);
    t.cmov(t.conj(), d.negate);
    return t;
  };
  Fp24 acc;
  for (int win = kOddWindows - 1; win >= 0; --win) {
    Fp24 part;
    for (int i = 3; i >= 0; --i) {
      Fp24 u = pick(0, windows[i][win]) * pick(1, windows[i + 4][win]);
      part = i == 3 ? u : part.frobenius(1) * u;
    }
    if (win == kOddWindows - 1) {
      acc = part;
    } else {
      for (int s = 0; s < kOddWindowBits; ++s) acc = acc.cyclotomicSquare();
      acc = acc * part;
    }
  }
  return acc;
}

}  // namespace bls24
