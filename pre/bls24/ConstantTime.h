#pragma once

#include <cstddef>
#include <cstdint>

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

// table[index] for index < size, reading all size entries in the same order whatever the
// index: each entry is merged into the result with T::cmov(entry, mask), which must itself
// touch every word under the mask (the field types' cmov does). An index >= size gives a
// default-constructed T.
template <class T>
T lookup(const T* table, size_t size, size_t index) {
  T pick{};
  for (size_t t = 0; t < size; ++t) pick.cmov(table[t], maskEqual(t, index));
  return pick;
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
