#include "pre/bls24/CompressedCyclotomic.h"

#include <vector>

namespace bls24 {

// In the storage of Fp24 (a + b W + c W^2 over Fp8 = Fp4[t], t = W^3) the coefficient of
// W^k is: k = 0 a.a, 1 b.a, 2 c.a, 3 a.b, 4 b.b, 5 c.b.
CompressedCyclotomic::CompressedCyclotomic(const Fp24& x) : g1(x.b.a), g2(x.c.a), g4(x.b.b), g5(x.c.b) {}

CompressedCyclotomic CompressedCyclotomic::square() const {
  // The W, W^2, W^4, W^5 parts of the Granger-Scott square 3 t c^2 + 2 conj(b) and
  // 3 b^2 - 2 conj(c) (b = g1 + g4 t, c = g2 + g5 t) need only these four coefficients:
  //   W   : 6 s g2 g5 + 2 g1          W^4 : 3 (g2^2 + s g5^2) - 2 g4
  //   W^2 : 3 (g1^2 + s g4^2) - 2 g2  W^5 : 6 g1 g4 + 2 g5
  // The two sums of squares and the two cross products are the squares of g1 + g4 t and
  // g2 + g5 t in Fp8 = Fp4[t] (t^2 = s).
  const Fp8 sq14 = Fp8(g1, g4).square();  // (g1^2 + s g4^2) + 2 g1 g4 t
  const Fp8 sq25 = Fp8(g2, g5).square();  // (g2^2 + s g5^2) + 2 g2 g5 t
  const Fp4 w1 = sq25.b.mulS();           // 2 s g2 g5
  const Fp4& w2 = sq14.a;
  const Fp4& w4 = sq25.a;
  const Fp4& w5 = sq14.b;  // 2 g1 g4
  return CompressedCyclotomic(w1 + (w1 + g1).dbl(), w2 + (w2 - g2).dbl(), w4 + (w4 - g4).dbl(), w5 + (w5 + g5).dbl());
}

bool CompressedCyclotomic::decompress(const CompressedCyclotomic* in, Fp24* out, int count) {
  // Karabina's recovery, which holds in the cyclotomic subgroup whenever g1 is not zero:
  //   g3 = (s g5^2 + 3 g2^2 - 2 g4) / (4 g1),   g0 = s (2 g3^2 + g1 g5 - 3 g2 g4) + 1.
  if (count <= 0) return true;
  auto triple = [](const Fp4& v) { return v.dbl() + v; };
  std::vector<Fp4> num(count), den(count), prefix(count);
  for (int i = 0; i < count; ++i) {
    const CompressedCyclotomic& c = in[i];
    num[i] = c.g5.square().mulS() + triple(c.g2.square()) - c.g4.dbl();
    den[i] = c.g1.dbl().dbl();
    prefix[i] = i == 0 ? den[i] : prefix[i - 1] * den[i];
  }
  if (prefix[count - 1].isZero()) return false;
  // One inversion for all denominators: walking back, inv holds 1 / (den[0] ... den[i]).
  Fp4 inv = prefix[count - 1].inverseVartime();
  for (int i = count - 1; i >= 0; --i) {
    Fp4 invDen = i == 0 ? inv : inv * prefix[i - 1];
    if (i > 0) inv = inv * den[i];
    const CompressedCyclotomic& c = in[i];
    Fp4 g3 = num[i] * invDen;
    Fp4 g0 = (g3.square().dbl() + c.g1 * c.g5 - triple(c.g2 * c.g4)).mulS() + Fp4::one();
    out[i] = Fp24(Fp8(g0, g3), Fp8(c.g1, c.g4), Fp8(c.g2, c.g5));
  }
  return true;
}

}  // namespace bls24
