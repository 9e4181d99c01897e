#pragma once

#include <cstdint>

#include "pre/bls24/Fp.h"

namespace bls24 {

// Eight field elements side by side for the AVX-512 IFMA kernel: limb k (52 bits) of element
// j is lane j of limb[k], thirteen limbs in all. An element x is held as x 2^676 mod p (the
// Montgomery form for thirteen 52-bit digits) and need not be fully reduced: a product takes
// operands below 2^20 p and gives one below 2p. Every operation treats the eight lanes alike
// and runs in time independent of the values. Only for a process where
// fpKernelAvailable(FpKernel::Ifma) holds (the functions use AVX-512).
class FpLanes {
 public:
  static constexpr int kLanes = 8;
  static constexpr int kLimbs = 13;
  static constexpr int kLimbBits = 52;
  // Whether this build contains the kernel (x86-64, no sanitizer).
  static const bool kBuilt;

  // From and to the engine's own form; out may be read as soon as the call returns.
  static FpLanes load(const Fp* in);  // in[0 .. 7]
  void store(Fp* out) const;          // out[0 .. 7], fully reduced, bit for bit as Fp

  // The lane-wise product, sum and difference. The difference is a - b + 2^10 p, for a and
  // b below 2^10 p.
  friend FpLanes operator*(const FpLanes& a, const FpLanes& b);
  friend FpLanes operator+(const FpLanes& a, const FpLanes& b);
  friend FpLanes operator-(const FpLanes& a, const FpLanes& b);

  uint64_t limb[kLimbs][kLanes];
};

}  // namespace bls24
