/*
 * Seeds a 37-word subtract-with-borrow generator by stirring in the eight words of SHA-256 of the
 * raw text and then tod, and hashes blocks of its output with SHA-256 into a 32-byte pool.
 * strongRng hands the pool out one byte at a time and refills it when it runs out, and
 * strongBigrand builds its values from those bytes. strongInit has to run before any output is
 * drawn.
 */
#include "pre/bls24/Csprng.h"

#include <cryptopp/sha.h>

#include <cstring>

namespace bls24 {

namespace {
constexpr int kLag = 24;   // the generator's short lag (37 - 13)
constexpr int kStir = 14;  // stride of the seed stirring
}  // namespace

Csprng::Csprng() { wipe(); }

Csprng::~Csprng() { wipe(); }

void Csprng::wipe() {
  volatile uint32_t* w = ira;
  for (int i = 0; i < kWords; ++i) w[i] = 0;
  volatile uint8_t* b = pool;
  for (int i = 0; i < 32; ++i) b[i] = 0;
  rndptr = 0;
  borrow = 0;
  poolPtr = 0;
}

uint32_t Csprng::nextWord() {
  ++rndptr;
  // Stored words are returned one at a time. When all 37 have been used, the whole array is
  // rebuilt as ira[i] = ira[(i+13) mod 37] - ira[i] - borrow.
  if (rndptr < kWords) return ira[rndptr];
  rndptr = 0;
  int k = kWords - kLag;
  for (int i = 0; i < kWords; ++i, ++k) {
    if (k == kWords) k = 0;
    uint32_t t = ira[k];
    uint32_t d = t - ira[i] - borrow;
    // The borrow is set when the difference wrapped and cleared when it did not; when d == t it
    // keeps its old value.
    if (d < t) borrow = 0;
    if (d > t) borrow = 1;
    ira[i] = d;
  }
  return ira[0];
}

void Csprng::stir(uint32_t seed) {
  borrow = 0;
  rndptr = 0;
  ira[0] ^= seed;
  uint32_t m = 1;
  for (int i = 1; i < kWords; ++i) {
    // Because 37 is prime, 14*i mod 37 for i = 1..36 reaches each index 1..36 exactly once.
    ira[(kStir * i) % kWords] ^= m;
    uint32_t next = seed - m;
    seed = m;
    m = next;
  }
  for (int i = 0; i < 10000; ++i) nextWord();
}

void Csprng::fillPool() {
  uint8_t block[128];
  // Only the low byte of each word goes into the block.
  for (int i = 0; i < 128; ++i) block[i] = static_cast<uint8_t>(nextWord());
  CryptoPP::SHA256().CalculateDigest(pool, block, sizeof block);
  poolPtr = 0;
}

void Csprng::strongInit(const std::string& raw, uint32_t tod) {
  poolPtr = 0;
  for (int i = 0; i < kWords; ++i) ira[i] = 0;
  if (!raw.empty()) {
    uint8_t digest[32];
    CryptoPP::SHA256().CalculateDigest(digest, reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    for (int i = 0; i < 8; ++i) {
      // The four digest bytes are read low byte first.
      uint32_t word = static_cast<uint32_t>(digest[4 * i]) | static_cast<uint32_t>(digest[4 * i + 1]) << 8 |
                      static_cast<uint32_t>(digest[4 * i + 2]) << 16 | static_cast<uint32_t>(digest[4 * i + 3]) << 24;
      stir(word);
    }
  }
  stir(tod);
  fillPool();
}

uint8_t Csprng::strongRng() {
  uint8_t out = pool[poolPtr++];
  if (poolPtr >= 32) fillPool();
  return out;
}

Big Csprng::strongBigrand(const Big& modulus) {
  // 64-bit words, first byte most significant, stacked from the least significant end
  // until there are as many words as the modulus has and the value is at least the
  // modulus, or one word more.
  int modWords = (modulus.bitLength() + 63) / 64;
  // A zero modulus gives zero and never reaches the % below.
  if (modWords == 0) return Big();
  Big value;
  int words = 0;
  for (;;) {
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word = (word << 8) | strongRng();
    if (words >= Big::kLimbs) break;
    value.limb(words) = word;
    ++words;
    if (words > modWords || (words == modWords && value >= modulus)) break;
  }
  return value % modulus;
}

}  // namespace bls24
