#pragma once

#include <x86intrin.h>

#include <cstdint>

#include "pre/bls24/Big.h"
#include "pre/bls24/FpKernels.h"

namespace bls24 {

// Element of the 629-bit prime field, held in Montgomery form (value * 2^640 mod p) on ten
// 64-bit words and always fully reduced (lazySum aside). Arithmetic runs in time
// independent of the values; the exceptions are inverseVartime(), the conversions from
// and to Big, and pow(), whose time depends on the length of the exponent.
class Fp {
 public:
  static constexpr int kLimbs = 10;

  Fp() : limbs{} {}

  static Fp zero() { return Fp(); }
  static Fp one();
  static Fp fromU64(uint64_t value);
  // Reduces any value modulo p.
  static Fp fromBig(const Big& value);
  // The ordinary value in [0, p).
  Big toBig() const;

  bool isZero() const;
  bool isOne() const;
  friend bool operator==(const Fp& a, const Fp& b);
  friend bool operator!=(const Fp& a, const Fp& b) { return !(a == b); }

  friend inline Fp operator+(const Fp& a, const Fp& b);
  friend inline Fp operator-(const Fp& a, const Fp& b);
  friend Fp operator*(const Fp& a, const Fp& b);
  inline Fp operator-() const;
  Fp& operator+=(const Fp& b) { return *this = *this + b; }
  Fp& operator-=(const Fp& b) { return *this = *this - b; }
  Fp& operator*=(const Fp& b) { return *this = *this * b; }
  Fp square() const;
  Fp dbl() const { return *this + *this; }
  Fp half() const;
  // Sum without the final reduction: below 2^640 but possibly >= p. Only for immediate
  // use as an operand of a multiplication, which accepts operands below 16p.
  static inline Fp lazySum(const Fp& a, const Fp& b);
  // The portable multiplication kernel; operator* uses a MULX/ADX kernel where the
  // processor has one. Both give identical results (cross-checked by the tests).
  static Fp mulPortable(const Fp& a, const Fp& b);
  static bool hasFastKernel();
  // Whether this build contains the MULX/ADX kernel (GCC, optimised, no sanitizer).
  static bool adxKernelBuilt();

  // The two halves of a multiplication, for lazy reduction (FpWide): the 20-word product
  // of operands below 16p, and the Montgomery reduction t / 2^640 mod p, fully reduced, of
  // any t < p 2^640. redc(mulWide(a, b)) == a * b. The portable forms are for the tests.
  static void mulWide(uint64_t* out, const Fp& a, const Fp& b);
  static Fp redc(const uint64_t* t);
  static void mulWidePortableForTest(uint64_t* out, const Fp& a, const Fp& b);
  static Fp redcPortableForTest(const uint64_t* t);

  // Inverse by Fermat's little theorem (constant time); the inverse of 0 is 0.
  Fp inverse() const;
  // Faster inverse for public values (extended Euclid, time depends on the value).
  Fp inverseVartime() const;
  Fp pow(const Big& e) const;
  // Square root when one exists (p = 3 mod 4); returns false otherwise.
  bool sqrt(Fp& root) const;

  // Constant-time: *this = mask ? other : *this, mask being 0 or all ones.
  void cmov(const Fp& other, uint64_t mask);

  const uint64_t* raw() const { return limbs; }
  uint64_t* raw() { return limbs; }

 private:
  uint64_t limbs[kLimbs];
};

// Additions are inline: the tower code performs several for every multiplication.
inline Fp operator+(const Fp& a, const Fp& b) {
  Fp out;
  detail::fpAdd(out.limbs, a.limbs, b.limbs);
  return out;
}

inline Fp Fp::lazySum(const Fp& a, const Fp& b) {
  Fp out;
  unsigned char carry = 0;
#pragma GCC unroll 10
  for (int i = 0; i < kLimbs; ++i) {
    unsigned long long w;
    carry = _addcarry_u64(carry, a.limbs[i], b.limbs[i], &w);
    out.limbs[i] = w;
  }
  return out;
}

inline Fp operator-(const Fp& a, const Fp& b) {
  Fp out;
  detail::fpSub(out.limbs, a.limbs, b.limbs);
  return out;
}

inline Fp Fp::operator-() const { return Fp() - *this; }

}  // namespace bls24
