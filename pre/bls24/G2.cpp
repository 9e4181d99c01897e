#include "pre/bls24/G2.h"

#include "pre/bls24/ConstantTime.h"
#include "pre/bls24/Curve.h"

namespace bls24 {

namespace {

Fp4 fp4FromHex(const char* a, const char* b, const char* c, const char* d) {
  return Fp4(Fp2(Fp::fromBig(Big::fromHex(a)), Fp::fromBig(Big::fromHex(b))),
             Fp2(Fp::fromBig(Big::fromHex(c)), Fp::fromBig(Big::fromHex(d))));
}

// psi(x, y) = (frob(x) frobW[2], s frob(y) frobW[3]) where frob(a + b s) = a^p + b^p frobW[6] s
// (untwisting multiplies x by W^2 and y by W^3; W^(2p) = frobW[2] W^2 and
// W^(3p) = frobW[3] W^9 = frobW[3] s W^3). With the constants multiplied out, and writing
// c^(p^i) for the i-th power of conjugation on Fp2, psi^i for i < 8 is
//   x -> xa[i] x.a^(p^i) + xb[i] x.b^(p^i) s,
//   y -> y0[i] y.a^(p^i) + y1[i] y.b^(p^i) s for even i,
//   y -> y0[i] y.b^(p^i) + y1[i] y.a^(p^i) s for odd i (psi swaps the parts of y).
//
// Each of these constants turns out real, imaginary or a real multiple of 1 - i, so a
// product by it costs two Fp products (Fp2Constant keeps its shape).
class Fp2Constant {
 public:
  Fp2Constant() = default;
  explicit Fp2Constant(const Fp2& v) : value(v) {
    if (v.b.isZero()) {
      shape = Shape::Real;
      scale = v.a;
    } else if (v.a.isZero()) {
      shape = Shape::Imaginary;
      scale = v.b;
    } else if (v.a == -v.b) {
      shape = Shape::RealTimesOneMinusI;
      scale = v.a;
    }
  }

  Fp2 times(const Fp2& u) const {
    switch (shape) {
      case Shape::Real:
        return u * scale;
      case Shape::Imaginary:  // (a + b i) c i = -c b + c a i
        return Fp2(-(u.b * scale), u.a * scale);
      case Shape::RealTimesOneMinusI:  // (a + b i) c (1 - i) = c (a + b) + c (b - a) i
        return Fp2((u.a + u.b) * scale, (u.b - u.a) * scale);
      case Shape::General:
        break;
    }
    return u * value;
  }

 private:
  enum class Shape { Real, Imaginary, RealTimesOneMinusI, General };
  Fp2 value;
  Fp scale;
  Shape shape = Shape::General;
};

struct PsiPowers {
  Fp2Constant xa[8], xb[8], y0[8], y1[8];

  static const PsiPowers& get() {
    static const PsiPowers k = [] {
      const Curve& cv = Curve::get();
      const Fp2 xa = cv.frobW[2], xb = cv.frobW[6] * cv.frobW[2];
      const Fp2 ya = cv.frobW[3], yb = (cv.frobW[6] * cv.frobW[3]).mulXi();
      Fp2 cxa = Fp2::one(), cxb = Fp2::one(), cy0 = Fp2::one(), cy1 = Fp2::one();
      PsiPowers out;
      for (int i = 0; i < 8; ++i) {
        if (i > 0) {
          cxa = xa * cxa.conj();
          cxb = xb * cxb.conj();
          Fp2 next0 = yb * cy1.conj();
          cy1 = ya * cy0.conj();
          cy0 = next0;
        }
        out.xa[i] = Fp2Constant(cxa);
        out.xb[i] = Fp2Constant(cxb);
        out.y0[i] = Fp2Constant(cy0);
        out.y1[i] = Fp2Constant(cy1);
      }
      return out;
    }();
    return k;
  }

  // psi^i(x, y); i is public.
  static void apply(int i, Fp4& x, Fp4& y) {
    const PsiPowers& k = get();
    Fp2 xa = x.a, xb = x.b, ya = i % 2 ? y.b : y.a, yb = i % 2 ? y.a : y.b;
    if (i % 2) {
      xa = xa.conj();
      xb = xb.conj();
      ya = ya.conj();
      yb = yb.conj();
    }
    x = Fp4(k.xa[i].times(xa), k.xb[i].times(xb));
    y = Fp4(k.y0[i].times(ya), k.y1[i].times(yb));
  }
};

// Jacobian point over Fp4 (x = X/Z^2, y = Y/Z^3); Z = 0 is infinity.
struct Jacobian {
  Fp4 X, Y, Z;

  void cmov(const Jacobian& o, uint64_t mask) {
    X.cmov(o.X, mask);
    Y.cmov(o.Y, mask);
    Z.cmov(o.Z, mask);
  }

  // a = 0 doubling; C = Y^4 and F = E^2 are only ever used unreduced, so D, X3 and Y3
  // reduce once each.
  Jacobian dbl() const {
    Fp4Wide aWide = Fp4Wide::square(X);
    Fp4 A = aWide.reduce();
    Fp4 B = Y.square();
    Fp4Wide C = Fp4Wide::square(B);
    Fp4Wide halfD = Fp4Wide::square(X + B) - aWide - C;
    Fp4 D = halfD.reduce().dbl();
    Fp4 E = A.dbl() + A;
    Fp4Wide d2 = halfD + halfD;
    Fp4Wide c2 = C + C;
    Fp4Wide c4 = c2 + c2;
    Jacobian out;
    out.X = (Fp4Wide::square(E) - (d2 + d2)).reduce();
    out.Y = (Fp4Wide::product(E, D - out.X) - (c4 + c4)).reduce();
    out.Z = (Y * Z).dbl();
    return out;
  }

  // Complete in effect: every special case is computed and chosen by masks.
  static Jacobian add(const Jacobian& p, const Jacobian& q) {
    Fp4 z1z1 = p.Z.square();
    Fp4 z2z2 = q.Z.square();
    Fp4 u1 = p.X * z2z2;
    Fp4 u2 = q.X * z1z1;
    Fp4 s1 = p.Y * q.Z * z2z2;
    Fp4 s2 = q.Y * p.Z * z1z1;
    Fp4 h = u2 - u1;
    Fp4 i = h.dbl().square();
    Fp4 j = h * i;
    Fp4 r = (s2 - s1).dbl();
    Fp4 v = u1 * i;
    Jacobian out;
    out.X = r.square() - j - v.dbl();
    out.Y = r * (v - out.X) - (s1 * j).dbl();
    out.Z = ((p.Z + q.Z).square() - z1z1 - z2z2) * h;

    uint64_t pInf = 0 - static_cast<uint64_t>(p.Z.isZero());
    uint64_t qInf = 0 - static_cast<uint64_t>(q.Z.isZero());
    uint64_t hZero = 0 - static_cast<uint64_t>(h.isZero());
    uint64_t rZero = 0 - static_cast<uint64_t>(r.isZero());
    Jacobian doubled = p.dbl();
    // h = 0 and r != 0: opposite points; the formulas already give Z = 0 then.
    out.cmov(doubled, hZero & rZero & ~pInf & ~qInf);
    out.cmov(q, pInf);
    out.cmov(p, qInf & ~pInf);
    return out;
  }

  // Adds the affine point (x2, y2), which must not be infinity. Infinity in this point is
  // chosen by mask; equal points (probability about 2^-500 for the scalars used) branch.
  Jacobian addAffine(const Fp4& x2, const Fp4& y2) const {
    Fp4 z1z1 = Z.square();
    Fp4 u2 = x2 * z1z1;
    Fp4 s2 = y2 * Z * z1z1;
    Fp4 h = u2 - X;
    Fp4 r = (s2 - Y).dbl();
    uint64_t inf = 0 - static_cast<uint64_t>(Z.isZero());
    if (h.isZero() && !inf) {
      if (r.isZero()) return dbl();
      Jacobian zero;
      zero.X = zero.Y = Fp4::one();
      return zero;
    }
    Fp4 hh = h.square();
    Fp4 i = hh.dbl().dbl();
    Fp4Wide jWide = Fp4Wide::product(h, i);
    Fp4Wide vWide = Fp4Wide::product(X, i);
    Fp4 j = jWide.reduce();
    Fp4 v = vWide.reduce();
    Jacobian out;
    // r^2 is only needed unreduced: X3 reduces once.
    out.X = (Fp4Wide::square(r) - jWide - (vWide + vWide)).reduce();
    Fp4Wide yj = Fp4Wide::product(Y, j);
    out.Y = (Fp4Wide::product(r, v - out.X) - (yj + yj)).reduce();
    out.Z = (Z + h).square() - z1z1 - hh;
    Jacobian q;
    q.X = x2;
    q.Y = y2;
    q.Z = Fp4::one();
    out.cmov(q, inf);
    return out;
  }

  G2 toAffine() const {
    if (Z.isZero()) return G2::infinity();
    Fp4 zi = Z.inverse();
    Fp4 zi2 = zi.square();
    return G2::fromAffine(X * zi2, Y * zi2 * zi);
  }
};

}  // namespace

G2 G2::fromAffine(const Fp4& x, const Fp4& y) {
  G2 out;
  out.affineX = x;
  out.affineY = y;
  out.atInfinity = false;
  return out;
}

const G2& G2::generator() {
  static const G2 h =
      fromAffine(fp4FromHex("000b210395097c18f5a93b981da9e5a499cc2e66ad0202cb11767d3a9ebf4e4bfc3a4ccfcc22e6e1a3864703f2"
                            "e6ada772d3e8d10de6a2a1ba514c0956b862f7ccabbe6730e7123b23296c50b34dbbec",
                            "00082bdeb9323feef7ea5d477edf25d7e028d4985dd6595525c81f123ed71f7dd477ea966065311750ce06b802"
                            "707eb187fb987bbc9e92f1eca74bc0499e96ab45f8882359b9fbe08bfe72c54ed25fd8",
                            "0010ad8fd2ec82739cecb082951fc06fbd0baa753f2c7add4dbff284f313910f61456ca163122bfdea5ad22802"
                            "f5db96f6686d0435d60ba4f94c39c6c7e81a5ad53c072b016a1880d895ab9de4be7a58",
                            "000707160ee70059b962cd8c6478e4dcb49221d07f1d74527321960f20940229e6b41d1827828557723f12492e"
                            "13a99b5d9662ca8e23295de38e9478450201f92c60fc9c4d38d51836f1ec444ddfd72f"),
                 fp4FromHex("000ce6d3ccff08db1d6bcde88342a9534761113591ffe18a786348e045af8499d79d09fac10e6161a7281b29f2"
                            "70034c6baccf917f595c2274a66550ad537a07083d65df160260998276e70c2e7b60ef",
                            "0001ea986e1ae850d0ba0534afe7232b0625fb39f7c15569f0d0ee4503f2bf5f2dead8e2888016af29848145bf"
                            "85503a23ea47c6a7022b1213796f5fd7895fd5624f4f251baa730f99cfe0a1aa5a7f54",
                            "00114440eff063c7832edec560c29e0259614ec8f9ddf46b9acb68e54a129d892d1330e08ea6eeaefc0b584667"
                            "92f618b4e9996a44e332723c9b6e382b4e7f0f80bf94924dc7c91d7fb3ba76a3bd2d9c",
                            "00144a743de957e481b456f293e258addd54314b3be719437ea2f0a34e53ab808ccf750092d44ab5de00199b63"
                            "2cb47736ec6fd310e47c248a55ce4fc73ae129d1d9d70ffecbadc6bf9bc1c7b452304d"));
  return h;
}

bool G2::isOnCurve() const {
  if (atInfinity) return true;
  return affineY.square() == affineX.square() * affineX + Curve::get().twistB;
}

bool operator==(const G2& a, const G2& b) {
  if (a.atInfinity || b.atInfinity) return a.atInfinity == b.atInfinity;
  return a.affineX == b.affineX && a.affineY == b.affineY;
}

G2 G2::operator-() const {
  if (atInfinity) return *this;
  return fromAffine(affineX, -affineY);
}

G2 operator+(const G2& a, const G2& b) {
  if (a.atInfinity) return b;
  if (b.atInfinity) return a;
  Fp4 lambda;
  if (a.affineX == b.affineX) {
    if (a.affineY != b.affineY || a.affineY.isZero()) return G2::infinity();
    Fp4 t = a.affineX.square();
    lambda = (t.dbl() + t) * a.affineY.dbl().inverseVartime();
  } else {
    lambda = (b.affineY - a.affineY) * (b.affineX - a.affineX).inverseVartime();
  }
  Fp4 x3 = lambda.square() - a.affineX - b.affineX;
  Fp4 y3 = lambda * (a.affineX - x3) - a.affineY;
  return G2::fromAffine(x3, y3);
}

G2 G2::dbl() const { return *this + *this; }

G2 G2::psi() const {
  if (atInfinity) return *this;
  Fp4 x = affineX, y = affineY;
  PsiPowers::apply(1, x, y);
  return fromAffine(x, y);
}

G2 mul(const G2& q, const Big& k) {
  if (q.isInfinity()) return q;
  // k Q = sum_i psi^i(sum_j w_ij 2^(5j) Q) for the odd signed windows w_ij of k's base-x
  // digits: one double-and-add over all eight digits, every window adding psi^i of one
  // masked look-up of (2m + 1) Q with its sign applied by a masked negation.
  OddDigit windows[8][kOddWindows];
  baseXOddWindows(k, windows);

  // (2j + 1) Q for j < 16 by affine additions. Q is public (the generator or a published
  // key), so their variable-time inversions are fine here.
  using Affine = AffineCoordinates<Fp4>;
  Affine table[16];
  const G2 twice = q.dbl();
  G2 multiple = q;
  for (int j = 0; j < 16; ++j) {
    table[j] = {multiple.x(), multiple.y()};
    if (j < 15) multiple = multiple + twice;
  }

  Jacobian acc;
  for (int win = kOddWindows - 1; win >= 0; --win) {
    if (win != kOddWindows - 1) acc = acc.dbl().dbl().dbl().dbl().dbl();
    for (int i = 0; i < 8; ++i) {
      const OddDigit& w = windows[i][win];
      Affine pick = lookup(table, 16, w.index);
      PsiPowers::apply(i, pick.x, pick.y);
      pick.y.cmov(-pick.y, w.negate);
      if (win == kOddWindows - 1 && i == 0) {
        acc.X = pick.x;
        acc.Y = pick.y;
        acc.Z = Fp4::one();
      } else {
        acc = acc.addAffine(pick.x, pick.y);
      }
    }
  }
  return acc.toAffine();
}

}  // namespace bls24
