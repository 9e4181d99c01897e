#pragma once

#include "pre/bls24/Fp.h"
#include "pre/bls24/FpWide.h"

namespace bls24 {

class Fp2;

// An Fp2 value with unreduced coefficients (see FpWide).
struct Fp2Wide {
  FpWide a, b;

  // x * y for coefficients below 8p.
  static Fp2Wide product(const Fp2& x, const Fp2& y);
  // x^2 for reduced x: two products and no double-width sums.
  static Fp2Wide square(const Fp2& x);
  friend Fp2Wide operator+(const Fp2Wide& x, const Fp2Wide& y) { return {x.a + y.a, x.b + y.b}; }
  friend Fp2Wide operator-(const Fp2Wide& x, const Fp2Wide& y) { return {x.a - y.a, x.b - y.b}; }
  // FpWide::sumUnchecked and FpWide::differencePlus<J> on each coefficient.
  static Fp2Wide sumUnchecked(const Fp2Wide& x, const Fp2Wide& y) {
    return {FpWide::sumUnchecked(x.a, y.a), FpWide::sumUnchecked(x.b, y.b)};
  }
  template <int J>
  static Fp2Wide differencePlus(const Fp2Wide& x, const Fp2Wide& y) {
    return {FpWide::differencePlus<J>(x.a, y.a), FpWide::differencePlus<J>(x.b, y.b)};
  }
  // Multiplication by the non-residue 1 + i.
  Fp2Wide mulXi() const { return {a - b, a + b}; }
  inline Fp2 reduce() const;
};

// Fp2 = Fp[i] / (i^2 + 1), stored as (a, b) = a + b*i.
class Fp2 {
 public:
  Fp a, b;

  Fp2() = default;
  Fp2(const Fp& re, const Fp& im) : a(re), b(im) {}
  explicit Fp2(const Fp& re) : a(re) {}

  static Fp2 zero() { return Fp2(); }
  static Fp2 one() { return Fp2(Fp::one()); }

  bool isZero() const { return a.isZero() && b.isZero(); }
  friend bool operator==(const Fp2& x, const Fp2& y) { return x.a == y.a && x.b == y.b; }
  friend bool operator!=(const Fp2& x, const Fp2& y) { return !(x == y); }

  friend Fp2 operator+(const Fp2& x, const Fp2& y) { return Fp2(x.a + y.a, x.b + y.b); }
  friend Fp2 operator-(const Fp2& x, const Fp2& y) { return Fp2(x.a - y.a, x.b - y.b); }
  // Karatsuba with one reduction per coefficient (Fp2Wide).
  friend Fp2 operator*(const Fp2& x, const Fp2& y);
  // The same product with a reduction per Fp product, for the differential tests.
  static Fp2 mulSimple(const Fp2& x, const Fp2& y);
  friend Fp2 operator*(const Fp2& x, const Fp& k) { return Fp2(x.a * k, x.b * k); }
  Fp2 operator-() const { return Fp2(-a, -b); }
  Fp2& operator+=(const Fp2& y) { return *this = *this + y; }
  Fp2& operator-=(const Fp2& y) { return *this = *this - y; }
  Fp2& operator*=(const Fp2& y) { return *this = *this * y; }
  Fp2 square() const;
  Fp2 dbl() const { return Fp2(a.dbl(), b.dbl()); }
  // Sum without reduction, only as a multiplication operand (see Fp::lazySum).
  static Fp2 lazySum(const Fp2& x, const Fp2& y) { return Fp2(Fp::lazySum(x.a, y.a), Fp::lazySum(x.b, y.b)); }
  Fp2 conj() const { return Fp2(a, -b); }
  // Multiplication by the non-residue 1 + i.
  Fp2 mulXi() const { return Fp2(a - b, a + b); }
  Fp2 inverse() const;
  Fp2 inverseVartime() const;
  Fp2 pow(const Big& e) const;

  void cmov(const Fp2& o, uint64_t mask) {
    a.cmov(o.a, mask);
    b.cmov(o.b, mask);
  }
};

inline Fp2 Fp2Wide::reduce() const { return Fp2(a.reduce(), b.reduce()); }

}  // namespace bls24
