#pragma once

#include <string>

#include "pre/bls24/Fp.h"
#include "pre/bls24/Fp24.h"
#include "pre/bls24/G1.h"
#include "pre/bls24/G2.h"

namespace bls24 {

// Byte encodings of field and group elements. Field values are written as their ordinary
// value, big-endian: fixed form 80 bytes, compact form minimal (0 gives no bytes).
//
// Decoders read 80-byte slices at fixed offsets. A slice that would start beyond the end
// of the input throws std::out_of_range; a slice cut short by the end is read from the
// bytes that are there. Values >= p are reduced modulo p.
class Codec {
 public:
  static constexpr size_t kFpBytes = 80;
  static constexpr size_t kG1Bytes = 240;
  static constexpr size_t kG2Bytes = 640;
  static constexpr size_t kGTBytes = 1920;

  // Slice [offset, offset + 80) of the input converted to Fp (see the rules above).
  static Fp sliceToFp(const std::string& bytes, size_t offset);
};

std::string encodeFp(const Fp& v, bool fixed);
// 240 bytes: X, Y, Z as held (Z = 1 when normalised); infinity as (1, 1, 0).
std::string encodeG1(const G1& p);
// 640 bytes: x0, x1, x2, x3, y0, y1, y2, y3; infinity as zeros.
std::string encodeG2(const G2& q);
// 24 coefficients, depth-first through the tower: 1920 bytes fixed, or compact.
std::string encodeGT(const GT& w, bool fixed);

// X, Y, Z as given, marked general; no curve check.
G1 decodeG1(const std::string& bytes);
// Infinity for anything that is not on the twist (including 640 zero bytes).
G2 decodeG2(const std::string& bytes);
// No subgroup check.
GT decodeGT(const std::string& bytes);

}  // namespace bls24
