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

  // A sum and a difference without the range correction, for formulas whose bounds are
  // worked out in advance (the tower's squarings and inner products): the caller guarantees that every
  // result stays below p 2^640. differencePlus<j> is x - y + p 2^(634 + j), for y below that
  // offset; the offset, a multiple of p, does not change the value.
  static FpWide sumUnchecked(const FpWide& x, const FpWide& y) {
    FpWide out{Unset()};
    detail::fpWideAddUnchecked(out.words, x.words, y.words);
    return out;
  }
  template <int J>
  static FpWide differencePlus(const FpWide& x, const FpWide& y) {
    static_assert(J >= 0 && J <= 5, "offsets p 2^634 to p 2^639 only");
    FpWide out{Unset()};
    detail::fpWideSubPlus(out.words, x.words, y.words, detail::kModulusShifted634[J].w);
    return out;
  }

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
