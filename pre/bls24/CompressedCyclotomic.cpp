#include "pre/bls24/CompressedCyclotomic.h"

#include <vector>

namespace bls24 {

// In the storage of Fp24 (a + b W + c W^2 over Fp8 = Fp4[t], t = W^3) the coefficient of
// W^k is: k = 0 a.a, 1 b.a, 2 c.a, 3 a.b, 4 b.b, 5 c.b.
CompressedCyclotomic::CompressedCyclotomic(const Fp24& x) : g1_(x.b.a), g2_(x.c.a), g4_(x.b.b), g5_(x.c.b) {}

CompressedCyclotomic CompressedCyclotomic::square() const {
  // The W, W^2, W^4, W^5 parts of the Granger-Scott square 3 t c^2 + 2 conj(b) and
  // 3 b^2 - 2 conj(c) (b = g1 + g4 t, c = g2 + g5 t) need only these four coefficients:
  //   W   : 6 s g2 g5 + 2 g1          W^4 : 3 (g2^2 + s g5^2) - 2 g4
  //   W^2 : 3 (g1^2 + s g4^2) - 2 g2  W^5 : 6 g1 g4 + 2 g5
  Fp4 s1 = g1_.square(), s4 = g4_.square(), s14 = (g1_ + g4_).square();
  Fp4 s2 = g2_.square(), s5 = g5_.square(), s25 = (g2_ + g5_).square();
  Fp4 w1 = (s25 - s2 - s5).mulS();  // 2 s g2 g5
  Fp4 w2 = s1 + s4.mulS();
  Fp4 w4 = s2 + s5.mulS();
  Fp4 w5 = s14 - s1 - s4;  // 2 g1 g4
  return CompressedCyclotomic(w1 + (w1 + g1_).dbl(), w2 + (w2 - g2_).dbl(), w4 + (w4 - g4_).dbl(),
                              w5 + (w5 + g5_).dbl());
}

bool CompressedCyclotomic::decompress(const CompressedCyclotomic* in, Fp24* out, int count) {
  // With V = W^2 (V^3 = s), x = E + O W for E = g0 + g2 V + g4 V^2, O = g1 + g3 V + g5 V^2,
  // and x^(p^12) = E - O W, so E^2 - V O^2 = 1. Its V and V^2 coefficients are linear in
  // the unknowns g0 and g3:
  //   2 g2 g0 - 2 s g5 g3 = g1^2 - s g4^2 =: R1
  //   2 g4 g0 - 2 g1 g3   = s g5^2 - g2^2 =: R2
  // whose solution is g0 = (s g5 R2 - g1 R1) / D, g3 = (g2 R2 - g4 R1) / D with
  // D = 2 (s g4 g5 - g1 g2), unique whenever D is not zero.
  std::vector<Fp4> num0(count), num3(count), den(count), prefix(count);
  for (int i = 0; i < count; ++i) {
    const CompressedCyclotomic& c = in[i];
    Fp4 r1 = c.g1_.square() - c.g4_.square().mulS();
    Fp4 r2 = c.g5_.square().mulS() - c.g2_.square();
    num0[i] = (c.g5_ * r2).mulS() - c.g1_ * r1;
    num3[i] = c.g2_ * r2 - c.g4_ * r1;
    den[i] = ((c.g4_ * c.g5_).mulS() - c.g1_ * c.g2_).dbl();
    prefix[i] = i == 0 ? den[i] : prefix[i - 1] * den[i];
  }
  if (count == 0) return true;
  if (prefix[count - 1].isZero()) return false;
  // One inversion for all denominators: walking back, inv holds 1 / (den[0] ... den[i]).
  Fp4 inv = prefix[count - 1].inverseVartime();
  for (int i = count - 1; i >= 0; --i) {
    Fp4 invDen = i == 0 ? inv : inv * prefix[i - 1];
    if (i > 0) inv = inv * den[i];
    const CompressedCyclotomic& c = in[i];
    Fp24& x = out[i];
    x.a = Fp8(num0[i] * invDen, num3[i] * invDen);
    x.b = Fp8(c.g1_, c.g4_);
    x.c = Fp8(c.g2_, c.g5_);
  }
  return true;
}

}  // namespace bls24
