#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace bls24 {

// The constant-time building blocks of the secret-scalar paths (G1 and G2 multiplication,
// GT exponentiation). A secret may choose *which* value is used but never whether or where
// memory is read or which instructions run: every table entry is read and every candidate
// computed, and the choice is made by masking words with an all-ones or all-zero mask.
//
// Masks come from arithmetic on the operands, not from comparisons the compiler could turn
// into branches: for d = a ^ b, d | -d has its top bit set exactly when d != 0.

// All ones when a == b, else zero.
inline uint64_t maskEqual(uint64_t a, uint64_t b) {
  uint64_t d = a ^ b;
  return ((d | (0 - d)) >> 63) - 1;
}

// All ones when the flag is 1, zero when it is 0 (flag must be 0 or 1).
inline uint64_t maskFromBit(uint64_t flag) { return 0 - flag; }

// table[index] for index < size, reading all size entries whole and in the same order
// whatever the index: each entry's 64-bit words are merged into the result under a mask
// that the optimiser cannot see through (an empty asm statement owns it), so the merge
// cannot become a branch. T must consist of 64-bit words only (the field types and the
// tables' point entries). An index >= size gives all-zero words.
template <class T>
T lookup(const T* table, size_t size, size_t index) {
  static_assert(std::is_trivially_copyable<T>::value && sizeof(T) % sizeof(uint64_t) == 0,
                "a look-up entry is made of 64-bit words");
  using Word = uint64_t __attribute__((may_alias));
  constexpr size_t kWords = sizeof(T) / sizeof(uint64_t);
  uint64_t pick[kWords] = {};
  for (size_t t = 0; t < size; ++t) {
    uint64_t mask = maskEqual(t, index);
    asm volatile("" : "+r"(mask));
    const Word* entry = reinterpret_cast<const Word*>(&table[t]);
    for (size_t w = 0; w < kWords; ++w) pick[w] |= entry[w] & mask;
  }
  T out;
  std::memcpy(static_cast<void*>(&out), pick, sizeof(T));
  return out;
}

// An affine point as a table entry of the point look-ups.
template <class F>
struct AffineCoordinates {
  F x, y;
  void cmov(const AffineCoordinates& o, uint64_t mask) {
    x.cmov(o.x, mask);
    y.cmov(o.y, mask);
  }
};

}  // namespace bls24
