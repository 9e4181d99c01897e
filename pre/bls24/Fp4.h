#pragma once

#include "pre/bls24/Fp2.h"

namespace bls24 {

class Fp4;

// An Fp4 value with unreduced coefficients (see FpWide).
struct Fp4Wide {
  Fp2Wide a, b;

  // x * y for coefficients below 4p; square() for reduced x.
  static Fp4Wide product(const Fp4& x, const Fp4& y);
  static Fp4Wide square(const Fp4& x);
  friend Fp4Wide operator+(const Fp4Wide& x, const Fp4Wide& y) { return {x.a + y.a, x.b + y.b}; }
  friend Fp4Wide operator-(const Fp4Wide& x, const Fp4Wide& y) { return {x.a - y.a, x.b - y.b}; }
  // FpWide::sumUnchecked and FpWide::differencePlus<J> on each coefficient.
  static Fp4Wide sumUnchecked(const Fp4Wide& x, const Fp4Wide& y) {
    return {{FpWide::sumUnchecked(x.a.a, y.a.a), FpWide::sumUnchecked(x.a.b, y.a.b)},
            {FpWide::sumUnchecked(x.b.a, y.b.a), FpWide::sumUnchecked(x.b.b, y.b.b)}};
  }
  template <int J>
  static Fp4Wide differencePlus(const Fp4Wide& x, const Fp4Wide& y) {
    return {{FpWide::differencePlus<J>(x.a.a, y.a.a), FpWide::differencePlus<J>(x.a.b, y.a.b)},
            {FpWide::differencePlus<J>(x.b.a, y.b.a), FpWide::differencePlus<J>(x.b.b, y.b.b)}};
  }
  // Multiplication by s.
  Fp4Wide mulS() const { return {b.mulXi(), a}; }
  inline Fp4 reduce() const;
};

// Fp4 = Fp2[s] / (s^2 - (1 + i)), stored as (a, b) = a + b*s.
class Fp4 {
 public:
  Fp2 a, b;

  Fp4() = default;
  Fp4(const Fp2& x, const Fp2& y) : a(x), b(y) {}
  explicit Fp4(const Fp2& x) : a(x) {}

  static Fp4 zero() { return Fp4(); }
  static Fp4 one() { return Fp4(Fp2::one()); }

  bool isZero() const { return a.isZero() && b.isZero(); }
  friend bool operator==(const Fp4& x, const Fp4& y) { return x.a == y.a && x.b == y.b; }
  friend bool operator!=(const Fp4& x, const Fp4& y) { return !(x == y); }

  friend Fp4 operator+(const Fp4& x, const Fp4& y) { return Fp4(x.a + y.a, x.b + y.b); }
  friend Fp4 operator-(const Fp4& x, const Fp4& y) { return Fp4(x.a - y.a, x.b - y.b); }
  friend Fp4 operator*(const Fp4& x, const Fp4& y);
  friend Fp4 operator*(const Fp4& x, const Fp& k) { return Fp4(x.a * k, x.b * k); }
  friend Fp4 operator*(const Fp4& x, const Fp2& k) { return Fp4(x.a * k, x.b * k); }
  Fp4 operator-() const { return Fp4(-a, -b); }
  Fp4& operator+=(const Fp4& y) { return *this = *this + y; }
  Fp4& operator-=(const Fp4& y) { return *this = *this - y; }
  Fp4& operator*=(const Fp4& y) { return *this = *this * y; }
  Fp4 square() const;
  // The products above with a reduction per Fp product, for the differential tests.
  static Fp4 mulSimple(const Fp4& x, const Fp4& y);
  static Fp4 squareSimple(const Fp4& x);
  Fp4 dbl() const { return Fp4(a.dbl(), b.dbl()); }
  // Sum without reduction, only as a multiplication operand (see Fp::lazySum).
  static Fp4 lazySum(const Fp4& x, const Fp4& y) { return Fp4(Fp2::lazySum(x.a, y.a), Fp2::lazySum(x.b, y.b)); }
  // Conjugate over Fp2: s -> -s.
  Fp4 conj() const { return Fp4(a, -b); }
  // Multiplication by s.
  Fp4 mulS() const { return Fp4(b.mulXi(), a); }
  Fp4 inverse() const;
  Fp4 inverseVartime() const;

  void cmov(const Fp4& o, uint64_t mask) {
    a.cmov(o.a, mask);
    b.cmov(o.b, mask);
  }
};

inline Fp4 Fp4Wide::reduce() const { return Fp4(a.reduce(), b.reduce()); }

}  // namespace bls24
