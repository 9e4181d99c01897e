#include "pre/bls24/Curve.h"

namespace bls24 {

const Curve& Curve::get() {
  static const Curve instance;
  return instance;
}

const Big& curveOrder() { return Curve::get().r; }

Curve::Curve() {
  x = Big::fromHex("8010000A00000000");
  Big x2 = x * x, x4v = x2 * x2, x5 = x4v * x, x6 = x5 * x, x8 = x4v * x4v, x9 = x8 * x, x10 = x9 * x;
  // p = (x^10 - 2x^9 + x^8 - x^6 + 2x^5 - x^4 + x^2 + x + 1) / 3, kept non-negative throughout.
  Big num = x10 + x8 + x5 + x5 + x2 + x + Big(1);
  num = num - (x9 + x9) - x6 - x4v;
  p = num / Big(3);
  r = x8 - x4v + Big(1);
  n = p - x;
  x4 = x4v;
  b = Fp::fromU64(10);
  // 10 / s = s * 10 / (1 + i) = (5 - 5i) s.
  twistB = Fp4(Fp2(), Fp2(Fp::fromU64(5), -Fp::fromU64(5)));
  Fp w = Fp::fromU64(2).pow((p - Big(1)) / Big(3));
  beta = w.square();

  // W^p = gamma W^7 with gamma = xi^((p - 7) / 12); W^(jp) = gamma^j xi^floor(7j/12) W^(7j mod 12).
  Fp2 xi(Fp::one(), Fp::one());
  Fp2 gamma = xi.pow((p - Big(7)) / Big(12));
  Fp2 gammaPow = Fp2::one();
  for (int j = 0; j < 12; ++j) {
    Fp2 xiPow = Fp2::one();
    for (int k = 0; k < (7 * j) / 12; ++k) xiPow = xiPow * xi;
    frobW[j] = gammaPow * xiPow;
    gammaPow = gammaPow * gamma;
  }
  // p^2 = 1 mod 12 and squaring the Frobenius gives W^j -> conj(frobW[j]) frobW[7j mod 12] W^j.
  for (int j = 0; j < 12; ++j) frobW2[j] = frobW[j].conj() * frobW[(7 * j) % 12];
  for (int j = 0; j < 12; ++j) frobW4[j] = frobW2[j] * frobW2[j];
  for (int j = 0; j < 12; ++j) frobW8[j] = frobW4[j] * frobW4[j];
}

}  // namespace bls24
