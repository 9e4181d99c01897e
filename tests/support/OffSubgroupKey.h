#pragma once

#include "pre/PublicKey.h"
#include "pre/bls24/Codec.h"
#include "pre/bls24/Curve.h"
#include "pre/bls24/G2.h"

#include <optional>
#include <string>

// Points of the twist outside the group of order r, for the tests of key checks: x is
// walked from 1 until x^3 + b' has a square root in Fp4 (found by the norm method, down to
// Fp's own square root). Such a point has the twist's large cofactor in its order.
namespace offsubgroup {

inline std::optional<bls24::Fp2> sqrtFp2(const bls24::Fp2& v)
{
    using bls24::Fp;
    using bls24::Fp2;
    // (x0 + x1 i)^2 = v with i^2 = -1: x0^2 = (v.a + sqrt(v.a^2 + v.b^2)) / 2, x1 = v.b / (2 x0).
    Fp norm;
    if (!(v.a.square() + v.b.square()).sqrt(norm))
        return std::nullopt;
    for (const Fp& t : {norm, -norm}) {
        Fp x0;
        if (!(v.a + t).half().sqrt(x0))
            continue;
        Fp2 root = x0.isZero() ? Fp2() : Fp2(x0, v.b * x0.dbl().inverseVartime());
        if (x0.isZero()) {
            Fp x1;
            if (!(-v.a).sqrt(x1))
                continue;
            root = Fp2(Fp(), x1);
        }
        if (root.square() == v)
            return root;
    }
    return std::nullopt;
}

inline std::optional<bls24::Fp4> sqrtFp4(const bls24::Fp4& v)
{
    using bls24::Fp2;
    using bls24::Fp4;
    // (x0 + x1 s)^2 = v with s^2 = xi = 1 + i: x0^2 = (v.a + sqrt(v.a^2 - xi v.b^2)) / 2.
    const auto norm = sqrtFp2(v.a.square() - v.b.square().mulXi());
    if (!norm)
        return std::nullopt;
    const Fp2 half = Fp2(bls24::Fp::fromU64(2)).inverseVartime();
    for (const Fp2& t : {*norm, -*norm}) {
        const auto x0 = sqrtFp2((v.a + t) * half);
        if (!x0 || x0->isZero())
            continue;
        const Fp4 root(*x0, v.b * x0->dbl().inverseVartime());
        if (root.square() == v)
            return root;
    }
    return std::nullopt;
}

// A point of the twist whose order is not r.
inline bls24::G2 point()
{
    for (std::uint64_t k = 1;; ++k) {
        const bls24::Fp4 x(bls24::Fp2(bls24::Fp::fromU64(k)));
        const auto y = sqrtFp4(x.square() * x + bls24::Curve::get().twistB);
        if (!y)
            continue;
        const bls24::G2 q = bls24::G2::fromAffine(x, *y);
        if (q.isOnCurve() && !bls24::mulPlain(q, bls24::curveOrder()).isInfinity())
            return q;
    }
}

// The bytes of `valid` with its G2 part replaced by such a point.
inline std::string publicKeyBytes(const PublicKey& valid)
{
    return PublicKey(valid.context(), valid.za1(), point()).toBytes();
}

} // namespace offsubgroup
