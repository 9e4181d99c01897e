#pragma once

#include <vector>

#include "pre/bls24/Fp4.h"
#include "pre/bls24/G2.h"

namespace bls24 {

// A G2 point with the lines of its Miller loop computed once. The loop's G2 side (the
// walk T -> 2T, T -> T + Q with one inversion per step) depends only on Q, so a point
// that takes part in many pairings (the key server's re-encryption keys) leaves for each
// pairing only the Fp24 side and the final exponentiation. About 42 KB per point.
class G2Prepared {
 public:
  // The line through the current point T with slope lambda: at P = (xp, yp) its value is
  // yp + c t + (lambda xp) W with c = yT - lambda xT.
  struct Line {
    Fp4 c, lambda;
  };

  explicit G2Prepared(const G2& q);

  const G2& point() const { return pointValue; }
  bool isInfinity() const { return pointValue.isInfinity(); }
  // One line per doubling and one per addition, in the order of the Miller loop.
  const std::vector<Line>& lines() const { return lineValues; }

 private:
  G2 pointValue;
  std::vector<Line> lineValues;
};

}  // namespace bls24
