#pragma once

#include <cstdint>
#include <string>

#include "pre/bls24/Big.h"

namespace bls24 {

// The library's strong random generator: a lagged subtract-with-borrow generator
// (lags 37 and 24) whose output is hashed with SHA-256 into a 32-byte pool. Its output is
// fully determined by strongInit's arguments, which is what lets a seed text re-derive a
// key pair. The caller supplies the entropy (for example from the operating system).
class Csprng {
 public:
  Csprng();
  ~Csprng();
  Csprng(const Csprng&) = default;
  Csprng& operator=(const Csprng&) = default;

  void strongInit(const std::string& raw, uint32_t tod);
  uint8_t strongRng();
  // A value in [0, modulus) from 64-bit words of pool bytes (see strong_bigrand).
  Big strongBigrand(const Big& modulus);
  // Overwrites the whole state with zeros.
  void wipe();

 private:
  uint32_t nextWord();
  void stir(uint32_t seed);
  void fillPool();

  static constexpr int kWords = 37;
  uint32_t ira[kWords];
  int rndptr = 0;
  uint32_t borrow = 0;
  uint8_t pool[32];
  int poolPtr = 0;
};

}  // namespace bls24
