#pragma once

#include <algorithm>
#include <cstdint>

#include "pre/bls24/Big.h"

namespace bls24 {

// Scalar arithmetic shared by the group operations.

// k mod r = sum digits[i] x^i with eight digits below x < 2^64. On elements of order r the
// p-power Frobenius (psi on G2, x -> x^p on GT) acts as multiplication by x, so k Q is
// sum digits[i] psi^i(Q) and w^k is prod frob^i(w)^digits[i].
// The GMP divisions behind it are not constant time; the digits feed fixed-window loops.
void baseXDigits(const Big& k, uint64_t digits[8]);

// One signed odd window digit: the value 2 * index + 1, negated when negate is all ones.
struct OddDigit {
  uint32_t index;
  uint64_t negate;
};

constexpr int kOddWindowBits = 5;
constexpr int kOddWindows = 13;

// k mod r = sum_i x^i sum_j w[i][j] 2^(5j) with every w[i][j] odd in [-31, 31], for the
// fixed-window loops: every window adds one entry of a table of
// the 16 odd multiples, with the sign applied by a masked negation. The base-x digits are
// first made odd with carries that keep the value mod r (x^8 = x^4 - 1 there), so the
// recoding needs no correction step. Apart from baseXDigits it runs without branches or
// secret-dependent memory indices.
void baseXOddWindows(const Big& k, OddDigit windows[8][kOddWindows]);

// The inverse of a modulo r, in [0, r), by Fermat's little theorem through GMP's
// side-channel-silent modular exponentiation (constant time); 0 gives 0.
Big inverseModR(const Big& a);

// (a * b + c) mod r, in [0, r), through GMP's side-channel-silent multiplication and
// division (mpn_sec_mul, mpn_sec_div_r): the time and memory accesses depend only on the
// sizes, never on the values. For secret scalars (a Schnorr response, a nonce reduced mod r).
Big mulAddModR(const Big& a, const Big& b, const Big& c);

// Textbook k P by double-and-add on the plain scalar, for any point type whose default
// value is infinity and which has dbl() and +. Not constant time: for checks and for
// public scalars only.
template <class Point>
Point mulPlain(const Point& p, const Big& k) {
  Point acc;
  for (int i = k.bitLength() - 1; i >= 0; --i) {
    acc = acc.dbl();
    if (k.bit(i)) acc = acc + p;
  }
  return acc;
}

// a P + b Q by one joint double-and-add (Shamir's trick): one doubling per bit of the longer
// scalar, and one addition of P, Q or P + Q where either bit is set. Textbook, like mulPlain,
// and not constant time: for public scalars only (checking proofs).
template <class Point>
Point mulPlainSum(const Point& p, const Big& a, const Point& q, const Big& b) {
  const Point both = p + q;
  Point acc;
  for (int i = std::max(a.bitLength(), b.bitLength()) - 1; i >= 0; --i) {
    acc = acc.dbl();
    const bool inA = a.bit(i), inB = b.bit(i);
    if (inA && inB)
      acc = acc + both;
    else if (inA)
      acc = acc + p;
    else if (inB)
      acc = acc + q;
  }
  return acc;
}

}  // namespace bls24
