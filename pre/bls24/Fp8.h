#pragma once

#include "pre/bls24/Fp4.h"

namespace bls24 {

class Fp8;

// An Fp8 value with unreduced coefficients (see FpWide).
struct Fp8Wide {
  Fp4Wide a, b;

  // x * y for coefficients below 2p; square() for reduced x.
  static Fp8Wide product(const Fp8& x, const Fp8& y);
  static Fp8Wide square(const Fp8& x);
  friend Fp8Wide operator+(const Fp8Wide& x, const Fp8Wide& y) { return {x.a + y.a, x.b + y.b}; }
  friend Fp8Wide operator-(const Fp8Wide& x, const Fp8Wide& y) { return {x.a - y.a, x.b - y.b}; }
  // Multiplication by t.
  Fp8Wide mulT() const { return {b.mulS(), a}; }
  inline Fp8 reduce() const;
};

// Fp8 = Fp4[t] / (t^2 - s), stored as (a, b) = a + b*t.
class Fp8 {
 public:
  Fp4 a, b;

  Fp8() = default;
  Fp8(const Fp4& x, const Fp4& y) : a(x), b(y) {}
  explicit Fp8(const Fp4& x) : a(x) {}

  static Fp8 zero() { return Fp8(); }
  static Fp8 one() { return Fp8(Fp4::one()); }

  bool isZero() const { return a.isZero() && b.isZero(); }
  friend bool operator==(const Fp8& x, const Fp8& y) { return x.a == y.a && x.b == y.b; }
  friend bool operator!=(const Fp8& x, const Fp8& y) { return !(x == y); }

  friend Fp8 operator+(const Fp8& x, const Fp8& y) { return Fp8(x.a + y.a, x.b + y.b); }
  friend Fp8 operator-(const Fp8& x, const Fp8& y) { return Fp8(x.a - y.a, x.b - y.b); }
  // Karatsuba with one reduction per Fp coefficient (Fp4Wide).
  friend Fp8 operator*(const Fp8& x, const Fp8& y);
  // The products with a reduction per Fp product, for the differential tests.
  static Fp8 mulSimple(const Fp8& x, const Fp8& y);
  static Fp8 squareSimple(const Fp8& x);
  friend Fp8 operator*(const Fp8& x, const Fp4& k) { return Fp8(x.a * k, x.b * k); }
  Fp8 operator-() const { return Fp8(-a, -b); }
  Fp8& operator+=(const Fp8& y) { return *this = *this + y; }
  Fp8& operator-=(const Fp8& y) { return *this = *this - y; }
  Fp8& operator*=(const Fp8& y) { return *this = *this * y; }
  Fp8 square() const;
  Fp8 dbl() const { return Fp8(a.dbl(), b.dbl()); }
  // Sum without reduction, only as a multiplication operand (see Fp::lazySum).
  static Fp8 lazySum(const Fp8& x, const Fp8& y) { return Fp8(Fp4::lazySum(x.a, y.a), Fp4::lazySum(x.b, y.b)); }
  // Conjugate over Fp4: t -> -t.
  Fp8 conj() const { return Fp8(a, -b); }
  // Multiplication by t.
  Fp8 mulT() const { return Fp8(b.mulS(), a); }
  Fp8 inverse() const;
  Fp8 inverseVartime() const;

  void cmov(const Fp8& o, uint64_t mask) {
    a.cmov(o.a, mask);
    b.cmov(o.b, mask);
  }
};

inline Fp8 Fp8Wide::reduce() const { return Fp8(a.reduce(), b.reduce()); }

}  // namespace bls24
