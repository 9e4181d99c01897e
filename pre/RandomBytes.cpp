/*
 * Fills n bytes from a fresh auto-seeded pool; zero returns an empty string and makes no pool.
 */
#include "pre/RandomBytes.h"

#include <cryptopp/osrng.h>

std::string randomBytes(std::size_t n)
{
    std::string out(n, '\0');
    if (n > 0) {
        CryptoPP::AutoSeededRandomPool pool;
        pool.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(&out[0]), n);
    }
    return out;
}
