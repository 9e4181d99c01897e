#include "pre/bls24/G1.h"

#include <cstdint>
#include <vector>

#include "pre/bls24/ConstantTime.h"
#include "pre/bls24/Curve.h"

namespace bls24 {

namespace {

// Accumulator of the G1 multiplication with the library's exact formulas. Infinity and
// the normalised form (Z taken as 1) are tracked as in the library, so the coordinates
// come out identical.
struct Accumulator {
  Fp X, Y, Z;
  G1::Form form = G1::Form::Infinity;

  void dbl() {
    if (form == G1::Form::Infinity) return;
    if (Y.isZero()) {
      form = G1::Form::Infinity;
      return;
    }
    Fp z = form == G1::Form::Normalised ? Fp::one() : Z;
    Fp m = X.square();
    m = m + m.dbl();
    Fp y2 = Y.square();
    Fp s = (X * y2).dbl().dbl();
    Fp x3 = m.square() - s.dbl();
    Fp y3 = m * (s - x3) - y2.square().dbl().dbl().dbl();
    Z = (z * Y).dbl();
    X = x3;
    Y = y3;
    form = G1::Form::General;
  }

  // Adds the affine point (qx, qy).
  void addAffine(const Fp& qx, const Fp& qy) {
    if (form == G1::Form::Infinity) {
      X = qx;
      Y = qy;
      form = G1::Form::Normalised;
      return;
    }
    Fp z2, z3;
    if (form == G1::Form::Normalised) {
      z2 = z3 = Fp::one();
    } else {
      z2 = Z.square();
      z3 = z2 * Z;
    }
    Fp qxz = qx * z2;
    Fp qyz = qy * z3;
    Fp h = X - qxz;
    Fp r = Y - qyz;
    if (h.isZero()) {
      if (r.isZero()) {
        dbl();
      } else {
        form = G1::Form::Infinity;
      }
      return;
    }
    Fp u = X + qxz;
    Fp v = Y + qyz;
    Z = form == G1::Form::Normalised ? h : Z * h;
    Fp h2 = h.square();
    Fp h2u = h2 * u;
    Fp x3 = r.square() - h2u;
    Y = (r * (h2u - x3.dbl()) - h2 * h * v).half();
    X = x3;
    form = G1::Form::General;
  }

  G1 point() const {
    if (form == G1::Form::Infinity) return G1::infinity();
    if (form == G1::Form::Normalised) return G1::fromAffine(X, Y);
    return G1::fromJacobian(X, Y, Z);
  }
};

// Affine sum of two affine points (not at infinity); false when the sum is infinity.
bool affineAdd(const Fp& x1, const Fp& y1, const Fp& x2, const Fp& y2, Fp& x3, Fp& y3) {
  Fp lambda;
  if (x1 == x2) {
    if (y1 != y2 || y1.isZero()) return false;
    Fp t = x1.square();
    lambda = (t + t.dbl()) * y1.dbl().inverseVartime();
  } else {
    lambda = (y2 - y1) * (x2 - x1).inverseVartime();
  }
  x3 = lambda.square() - x1 - x2;
  y3 = lambda * (x1 - x3) - y1;
  return true;
}

struct JsfDigit {
  int a;  // digit of u1 (multiplies psi(P))
  int b;  // digit of u0 (multiplies P)
};

// Solinas' joint sparse form of (u1, u0), least significant digit first. The digits are
// derived with arithmetic on the low bits only.
std::vector<JsfDigit> jointSparseForm(Big u1, Big u0) {
  std::vector<JsfDigit> digits;
  digits.reserve(Big::kBits + 2);
  int ca = 0, cb = 0;
  while (!u1.isZero() || !u0.isZero() || ca || cb) {
    int la = static_cast<int>((u1.limb(0) + ca) & 7);
    int lb = static_cast<int>((u0.limb(0) + cb) & 7);
    // Arithmetic on 0/1 comparison results rather than branches on the scalar's bits.
    auto digit = [](int l, int other) {
      int d = (l & 1) * (2 - (l & 3));
      int flip = (static_cast<int>(l == 3) | static_cast<int>(l == 5)) & static_cast<int>((other & 3) == 2);
      return d * (1 - 2 * flip);
    };
    int da = digit(la, lb);
    int db = digit(lb, la);
    digits.push_back({da, db});
    ca ^= static_cast<int>(2 * ca == 1 + da);
    cb ^= static_cast<int>(2 * cb == 1 + db);
    // Shift both right by one bit.
    for (int i = 0; i < Big::kLimbs - 1; ++i) {
      u1.limb(i) = (u1.limb(i) >> 1) | (u1.limb(i + 1) << 63);
      u0.limb(i) = (u0.limb(i) >> 1) | (u0.limb(i + 1) << 63);
    }
    u1.limb(Big::kLimbs - 1) >>= 1;
    u0.limb(Big::kLimbs - 1) >>= 1;
  }
  return digits;
}

}  // namespace

G1 G1::fromAffine(const Fp& x, const Fp& y) {
  G1 out;
  out.xCoord = x;
  out.yCoord = y;
  out.zCoord = Fp::one();
  out.formValue = Form::Normalised;
  return out;
}

G1 G1::fromJacobian(const Fp& X, const Fp& Y, const Fp& Z) {
  G1 out;
  out.xCoord = X;
  out.yCoord = Y;
  out.zCoord = Z;
  out.formValue = Form::General;
  return out;
}

const G1& G1::generator() {
  static const G1 g = fromAffine(
      Fp::fromBig(Big::fromHex("000ae987d46740bd45e0e247ff42b3ed62b112380401af38a09e79f4f678601218d2cc707b061c52610e244"
                               "e0df87650b24d01560efac841e7e05f64d5916ab0ff87c864d5db2e191b523cfef813ad63")),
      Fp::fromBig(Big::fromHex("00082a0a52db5cedb120b172025694f2b27e84fddde42f9b8ef35d6fd0075a9d0296fdbc614c592a86b5fd3"
                               "ef16a7c80f6dadbbdbc375bf755f699d7584f47ee2972873dd57ce47895077bf5c2545ebc")));
  return g;
}

bool G1::isInfinity() const { return formValue == Form::Infinity || (formValue == Form::General && zCoord.isZero()); }

Fp G1::Z() const {
  if (formValue == Form::Normalised) return Fp::one();
  return zCoord;
}

G1 G1::normalised() const {
  if (isInfinity()) return infinity();
  if (formValue == Form::Normalised) return *this;
  Fp zi = zCoord.inverseVartime();
  Fp zi2 = zi.square();
  return fromAffine(xCoord * zi2, yCoord * zi2 * zi);
}

bool G1::isOnCurve() const {
  if (isInfinity()) return true;
  G1 a = normalised();
  return a.yCoord.square() == a.xCoord.square() * a.xCoord + Curve::get().b;
}

bool G1::samePoint(const G1& other) const {
  bool inf1 = isInfinity(), inf2 = other.isInfinity();
  if (inf1 || inf2) return inf1 == inf2;
  G1 a = normalised(), b = other.normalised();
  return a.xCoord == b.xCoord && a.yCoord == b.yCoord;
}

G1 G1::dbl() const {
  if (isInfinity()) return infinity();
  Accumulator acc{xCoord, yCoord, Z(), formValue};
  acc.dbl();
  return acc.point();
}

G1 G1::operator-() const {
  if (isInfinity()) return infinity();
  G1 out = *this;
  out.yCoord = -yCoord;
  return out;
}

G1 operator+(const G1& a, const G1& b) {
  if (b.isInfinity()) return a;
  if (a.isInfinity()) return b;
  G1 q = b.normalised();
  Accumulator acc{a.xCoord, a.yCoord, a.Z(), a.formValue};
  acc.addAffine(q.xCoord, q.yCoord);
  return acc.point();
}

G1 mul(const G1& p, const Big& k) {
  const Curve& cv = Curve::get();
  if (p.isInfinity() || k.isZero()) return G1::infinity();
  G1 p1 = p.normalised();
  Big u0 = k % cv.x4;
  Big u1 = k / cv.x4;

  // Affine points that one digit pair adds: index 3*(db + 1) + (da + 1).
  Fp x1 = p1.X(), y1 = p1.Y();
  Fp x2 = cv.beta * x1, y2 = -y1;
  Fp spx, spy, smx, smy;
  bool spFinite = affineAdd(x1, y1, x2, y2, spx, spy);
  bool smFinite = affineAdd(x1, y1, x2, -y2, smx, smy);
  if (!spFinite || !smFinite) return mulPlain(p, k);  // psi(P) = +-P: no split possible
  using Affine = AffineCoordinates<Fp>;
  Affine table[9];
  table[3 * 2 + 1] = {x1, y1};     // (+1, 0)
  table[3 * 0 + 1] = {x1, -y1};    // (-1, 0)
  table[3 * 1 + 2] = {x2, y2};     // (0, +1)
  table[3 * 1 + 0] = {x2, -y2};    // (0, -1)
  table[3 * 2 + 2] = {spx, spy};   // (+1, +1)
  table[3 * 0 + 0] = {spx, -spy};  // (-1, -1)
  table[3 * 2 + 0] = {smx, smy};   // (+1, -1)
  table[3 * 0 + 2] = {smx, -smy};  // (-1, +1)
  table[3 * 1 + 1] = {x1, y1};     // (0, 0): computed and discarded

  std::vector<JsfDigit> digits = jointSparseForm(u1, u0);
  Accumulator acc;
  for (size_t i = digits.size(); i-- > 0;) {
    const JsfDigit& d = digits[i];
    unsigned index = static_cast<unsigned>(3 * (d.b + 1) + (d.a + 1));
    const Affine q = lookup(table, 9, index);
    acc.dbl();
    if (acc.form == G1::Form::Infinity) {
      // Only before the first non-zero digit pair (the leading one).
      if (d.a != 0 || d.b != 0) acc.addAffine(q.x, q.y);
      continue;
    }
    // The addition is always computed; a zero digit pair keeps the doubled value.
    Accumulator sum = acc;
    sum.addAffine(q.x, q.y);
    uint64_t keep = maskEqual(index, 4);
    sum.X.cmov(acc.X, keep);
    sum.Y.cmov(acc.Y, keep);
    sum.Z.cmov(acc.Z, keep);
    if (sum.form != acc.form && index == 4) sum.form = acc.form;
    acc = sum;
  }
  return acc.point();
}

}  // namespace bls24
