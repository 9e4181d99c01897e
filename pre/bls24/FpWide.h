#pragma once

#include <cstdint>

#include "pre/bls24/Fp.h"
#include "pre/bls24/FpKernels.h"

namespace bls24 {

// A double-width value t < p 2^640 standing for t / 2^640 mod p: products of the tower are
// summed here unreduced and reduced once per coefficient (lazy reduction). Adding or
// subtracting p 2^640 does not change the value, which keeps every sum and difference in
// range without a reduction. Constant time.
class FpWide {
 public:
  static constexpr int kWords = 2 * Fp::kLimbs;

  FpWide() : words{} {}

  // a * b for operands below 16p (unreduced sums allowed, see Fp::lazySum).
  static FpWide product(const Fp& a, const Fp& b) {
    FpWide out{Unset()};
    Fp::mulWide(out.words, a, b);
    return out;
  }
  Fp reduce() const { return Fp::redc(words); }

  friend inline FpWide operator+(const FpWide& x, const FpWide& y);
  friend inline FpWide operator-(const FpWide& x, const FpWide& y);

 private:
  // For results about to be written whole.
  struct Unset {};
  explicit FpWide(Unset) {}

  uint64_t words[kWords];
};

inline FpWide operator+(const FpWide& x, const FpWide& y) {
  FpWide out{FpWide::Unset()};
  detail::fpWideAdd(out.words, x.words, y.words);
  return out;
}

inline FpWide operator-(const FpWide& x, const FpWide& y) {
  FpWide out{FpWide::Unset()};
  detail::fpWideSub(out.words, x.words, y.words);
  return out;
}

}  // namespace bls24
