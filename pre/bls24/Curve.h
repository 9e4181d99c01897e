#pragma once

#include "pre/bls24/Big.h"
#include "pre/bls24/Fp.h"
#include "pre/bls24/Fp2.h"
#include "pre/bls24/Fp4.h"

namespace bls24 {

// Fixed parameters of the BLS24 curve y^2 = x^3 + 10 over Fp, its D-type sextic twist
// y^2 = x^3 + 10/s over Fp4, and constants derived from them. Built once, on first use,
// thread-safely; read-only afterwards.
class Curve {
 public:
  static const Curve& get();

  Big x;           // curve parameter 0x8010000A00000000
  Big p;           // field prime
  Big r;           // group order x^8 - x^4 + 1
  Big n;           // #E(Fp) = p - x
  Big x4;          // x^4, the split point of the G1 scalar decomposition
  Fp b;            // 10
  Fp4 twistB;      // 10 / s
  Fp beta;         // cube root of unity of the G1 endomorphism (x, y) -> (beta x, -y)
  Fp2 frobW[12];   // x^p maps W^j to frobW[j] * W^(7j mod 12) (after conjugating coefficients)
  Fp2 frobW8[12];  // x^(p^8) maps W^j to frobW8[j] * W^j
  Fp2 frobW4[12];  // x^(p^4) maps W^j to frobW4[j] * W^j
  Fp2 frobW2[12];  // x^(p^2) maps W^j to frobW2[j] * W^j

 private:
  Curve();
};

// The group order r.
const Big& curveOrder();

}  // namespace bls24
