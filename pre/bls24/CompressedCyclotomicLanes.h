#pragma once

#include "pre/bls24/CompressedCyclotomic.h"
#include "pre/bls24/FpLanes.h"

namespace bls24 {

// A CompressedCyclotomic held in the IFMA kernel's lanes for a run of squarings: its sixteen
// Fp coefficients fill two FpLanes, (g1, g4) and (g2, g5), and each squaring runs its
// thirty-six field products as five eight-lane products. Bit for bit the same results as
// CompressedCyclotomic::square; constant time. Only where fpKernelAvailable(FpKernel::Ifma).
class CompressedCyclotomicLanes {
 public:
  explicit CompressedCyclotomicLanes(const CompressedCyclotomic& x);

  CompressedCyclotomicLanes square() const;
  CompressedCyclotomic toCompressed() const;

 private:
  CompressedCyclotomicLanes(const FpLanes& first, const FpLanes& second) : g14(first), g25(second) {}

  // Lanes 0-3: the Fp coefficients of g1 (or g2), lanes 4-7 those of g4 (or g5).
  FpLanes g14, g25;
};

}  // namespace bls24
