#include "pre/bls24/Fp8.h"

namespace bls24 {

Fp8 operator*(const Fp8& x, const Fp8& y) {
  Fp4 v0 = x.a * y.a;
  Fp4 v1 = x.b * y.b;
  Fp4 cross = Fp4::lazySum(x.a, x.b) * Fp4::lazySum(y.a, y.b);
  return Fp8(v0 + v1.mulS(), cross - v0 - v1);
}

Fp8 Fp8::square() const {
  Fp4 v = a * b;
  Fp4 c0 = Fp4::lazySum(a, b) * Fp4::lazySum(a, b.mulS()) - v - v.mulS();
  return Fp8(c0, v.dbl());
}

Fp8 Fp8::inverse() const {
  Fp4 n = (a.square() - b.square().mulS()).inverse();
  return Fp8(a * n, -(b * n));
}

Fp8 Fp8::inverseVartime() const {
  Fp4 n = (a.square() - b.square().mulS()).inverseVartime();
  return Fp8(a * n, -(b * n));
}

}  // namespace bls24
