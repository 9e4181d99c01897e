#pragma once

#include "pre/bls24/Fp8.h"

namespace bls24 {

// Fp24 = Fp8[W] / (W^3 - t), stored as (a, b, c) = a + b*W + c*W^2. Since t = W^3 and
// s = W^6, the coefficient of W^j (j < 12) is the Fp2 value coeff(j), found at
// component j % 3, Fp8 part (j / 3) % 2, Fp4 part j / 6.
class Fp24 {
 public:
  Fp8 a, b, c;

  Fp24() = default;
  Fp24(const Fp8& x, const Fp8& y, const Fp8& z) : a(x), b(y), c(z) {}

  static Fp24 zero() { return Fp24(); }
  static Fp24 one() { return Fp24(Fp8::one(), Fp8(), Fp8()); }
  // The image of v under Fp -> Fp24: constant coefficient v, all others zero.
  static Fp24 fromFp(const Fp& v) { return Fp24(Fp8(Fp4(Fp2(v))), Fp8(), Fp8()); }

  bool isZero() const { return a.isZero() && b.isZero() && c.isZero(); }
  bool isOne() const { return *this == one(); }
  friend bool operator==(const Fp24& x, const Fp24& y) { return x.a == y.a && x.b == y.b && x.c == y.c; }
  friend bool operator!=(const Fp24& x, const Fp24& y) { return !(x == y); }

  friend Fp24 operator+(const Fp24& x, const Fp24& y) { return Fp24(x.a + y.a, x.b + y.b, x.c + y.c); }
  friend Fp24 operator-(const Fp24& x, const Fp24& y) { return Fp24(x.a - y.a, x.b - y.b, x.c - y.c); }
  friend Fp24 operator*(const Fp24& x, const Fp24& y);
  // x / y = x * y^-1 (plain field division; y = 0 gives 0).
  friend Fp24 operator/(const Fp24& x, const Fp24& y);
  Fp24& operator*=(const Fp24& y) { return *this = *this * y; }
  // Products by the Miller loop's lines, which have no W^2 part: *this *= l0 + l1 W with
  // l1 in Fp4; the second form for l0 = yp + lc t with yp in Fp.
  void mulBySparse(const Fp8& l0, const Fp4& l1);
  void mulBySparse(const Fp& yp, const Fp4& lc, const Fp4& l1);
  Fp24 square() const;
  // The products above with a reduction per Fp product, for the differential tests.
  static Fp24 mulSimple(const Fp24& x, const Fp24& y);
  static Fp24 squareSimple(const Fp24& x);
  // Squaring valid only for elements of order dividing p^8 - p^4 + 1 (after the easy part
  // of the final exponentiation, hence for all of GT).
  Fp24 cyclotomicSquare() const;
  // Inverse (0 gives 0); the constant-time one, and a faster one for public values.
  Fp24 inverse() const;
  Fp24 inverseVartime() const;
  // x^(p^12): the inverse for elements of GT.
  Fp24 conj() const { return Fp24(a.conj(), -b.conj(), c.conj()); }
  // x^(p^n) for n >= 0.
  Fp24 frobenius(int n = 1) const;
  // Plain square-and-multiply power, exact for every element (not constant time).
  Fp24 powVartime(const Big& e) const;

  Fp2& coeff(int j);
  const Fp2& coeff(int j) const;

  void cmov(const Fp24& o, uint64_t mask) {
    a.cmov(o.a, mask);
    b.cmov(o.b, mask);
    c.cmov(o.c, mask);
  }
};

// The target group: elements of Fp24 (of order r when produced by the pairing).
using GT = Fp24;

}  // namespace bls24
