/*
 * Writes and reads field, G1, G2 and GT elements as runs of 80-byte big-endian field values at
 * fixed offsets. Decoders go through Codec::sliceToFp, so a short last slice is read from what
 * remains and only a start past the end throws.
 */
#include "pre/bls24/Codec.h"

#include <stdexcept>

#include "pre/bls24/Curve.h"

namespace bls24 {

Fp Codec::sliceToFp(const std::string& bytes, size_t offset) {
  if (offset > bytes.size()) throw std::out_of_range("invalid string position");
  // An offset equal to the size is allowed and yields an empty slice, which reads as 0.
  size_t len = bytes.size() - offset < kFpBytes ? bytes.size() - offset : kFpBytes;
  return Fp::fromBig(Big::fromBytes(bytes.substr(offset, len)));
}

std::string encodeFp(const Fp& v, bool fixed) { return v.toBig().toBytes(Codec::kFpBytes, fixed); }

std::string encodeG1(const G1& p) {
  if (p.form() == G1::Form::Infinity) {
    // Infinity is always written as (1, 1, 0), whatever coordinates the point holds.
    return encodeFp(Fp::one(), true) + encodeFp(Fp::one(), true) + encodeFp(Fp(), true);
  }
  return encodeFp(p.X(), true) + encodeFp(p.Y(), true) + encodeFp(p.Z(), true);
}

std::string encodeG2(const G2& q) {
  if (q.isInfinity()) return std::string(Codec::kG2Bytes, '\0');
  std::string out;
  out.reserve(Codec::kG2Bytes);
  for (const Fp4* v : {&q.x(), &q.y()}) {
    out += encodeFp(v->a.a, true);
    out += encodeFp(v->a.b, true);
    out += encodeFp(v->b.a, true);
    out += encodeFp(v->b.b, true);
  }
  return out;
}

std::string encodeGT(const GT& w, bool fixed) {
  std::string out;
  if (fixed) out.reserve(Codec::kGTBytes);
  // The compact form has variable-length coefficients, while decodeGT reads fixed 160-byte steps,
  // so only the fixed form can be read back.
  for (const Fp8* p8 : {&w.a, &w.b, &w.c}) {
    for (const Fp4* p4 : {&p8->a, &p8->b}) {
      for (const Fp2* p2 : {&p4->a, &p4->b}) {
        out += encodeFp(p2->a, fixed);
        out += encodeFp(p2->b, fixed);
      }
    }
  }
  return out;
}

G1 decodeG1(const std::string& bytes) {
  Fp x = Codec::sliceToFp(bytes, 0);
  // Y and Z start at one and two times kFpBytes.
  Fp y = Codec::sliceToFp(bytes, 80);
  Fp z = Codec::sliceToFp(bytes, 160);
  return G1::fromJacobian(x, y, z);
}

G2 decodeG2(const std::string& bytes) {
  Fp v[8];
  for (int i = 0; i < 8; ++i) v[i] = Codec::sliceToFp(bytes, Codec::kFpBytes * static_cast<size_t>(i));
  G2 q = G2::fromAffine(Fp4(Fp2(v[0], v[1]), Fp2(v[2], v[3])), Fp4(Fp2(v[4], v[5]), Fp2(v[6], v[7])));
  // Off-curve input becomes infinity instead of an error.
  return q.isOnCurve() ? q : G2::infinity();
}

GT decodeGT(const std::string& bytes) {
  GT w;
  size_t offset = 0;
  for (Fp8* p8 : {&w.a, &w.b, &w.c}) {
    for (Fp4* p4 : {&p8->a, &p8->b}) {
      for (Fp2* p2 : {&p4->a, &p4->b}) {
        p2->a = Codec::sliceToFp(bytes, offset);
        p2->b = Codec::sliceToFp(bytes, offset + 80);
        // Each Fp2 takes two 80-byte values, so twelve steps of 160 bytes cover the 1920 bytes.
        offset += 160;
      }
    }
  }
  return w;
}

}  // namespace bls24
