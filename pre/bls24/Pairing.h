#pragma once

#include "pre/bls24/Big.h"
#include "pre/bls24/Fp24.h"
#include "pre/bls24/G1.h"
#include "pre/bls24/G2.h"
#include "pre/bls24/G2Prepared.h"

namespace bls24 {

// e(Q, P) = f_{x,Q}(P)^(3 (p^24 - 1) / r) with the system's line convention: the value
// the existing keys and capsules were made with. Either argument at infinity gives 1.
// The arguments are public values in this system; the running time depends on them.
GT pairing(const G2& q, const G1& p);
// The same value for a prepared G2 argument: only the Fp24 side of the Miller loop and the
// final exponentiation run.
GT pairing(const G2Prepared& q, const G1& p);

// The Miller function f_{x,Q}(P), and the final exponentiation f^(3 (p^24 - 1) / r);
// pairing() is their composition. The one-shot loop walks in projective coordinates and
// the prepared one uses affine lines: their values differ by a factor in Fp4, which the
// final exponentiation removes.
Fp24 millerLoop(const G2& q, const G1& p);
Fp24 millerLoop(const G2Prepared& q, const G1& p);
GT finalExponentiation(const Fp24& f);

// w^e, exact for w of order r (every pairing value and every power of one); for other
// elements the result is not w^e. e mod r is split into eight base-x digits written in
// signed odd 5-bit windows (baseXOddWindows), and one pass over the windows with masked
// table look-ups and masked conjugations multiplies the Frobenius images together, so the
// sequence of field operations does not depend on e.
GT pow(const GT& w, const Big& e);

}  // namespace bls24
