#pragma once

#include <string>
#include <vector>

#include "pre/bls24/Bls24.h"

// Scalars for the differential tests of the windowed group operations: the edges of the
// range mod r and of the base-x digits (zero digits, digits near x, even digits that set off
// every carry of the odd recoding, the largest digit it produces), then seeded random ones.
namespace scalarcases {

struct Case {
    std::string what;
    bls24::Big k;
};

// sum d[i] x^i
inline bls24::Big fromBaseX(const std::vector<bls24::Big>& d)
{
    bls24::Big sum;
    for (size_t i = d.size(); i-- > 0;)
        sum = sum * bls24::Curve::get().x + d[i];
    return sum;
}

inline std::vector<Case> edgeAndRandomScalars(const std::string& label, int randomCount)
{
    using bls24::Big;
    const bls24::Curve& c = bls24::Curve::get();
    const Big x = c.x, top = c.x - Big(2), nearX = c.x - Big(1), even = Big(1) << 62;
    const Big lowOnes = (Big(1) << 63) - Big(1);
    std::vector<Case> cases = {
        {"zero", Big()},
        {"one", Big(1)},
        {"two", Big(2)},
        {"r - 1", c.r - Big(1)},
        {"r", c.r},
        {"r + 1", c.r + Big(1)},
        {"x - 1", x - Big(1)},
        {"x", x},
        {"x^4", fromBaseX({0, 0, 0, 0, 1})},
        {"x^7", fromBaseX({0, 0, 0, 0, 0, 0, 0, 1})},
        {"every digit x - 2", fromBaseX({top, top, top, top, top, top, top, top})},
        {"digits 0 and x - 1", fromBaseX({0, nearX, 0, nearX, 0, nearX, 0, top})},
        {"every digit even", fromBaseX({even, even, even, even, even, even, even, even})},
        {"largest top digit", fromBaseX({0, 0, 0, 0, 0, 0, 0, top})},
        {"digits of 63 ones", fromBaseX({lowOnes, lowOnes, lowOnes, lowOnes, lowOnes, lowOnes, lowOnes, lowOnes})},
        {"2^639 + 77", (Big(1) << 639) + Big(77)},
    };
    for (int i = 0; i < randomCount; ++i) {
        bls24::Csprng rng;
        rng.strongInit(label, static_cast<uint32_t>(i));
        cases.push_back({"random " + std::to_string(i), rng.strongBigrand(c.r)});
    }
    return cases;
}

} // namespace scalarcases
