#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace bls24 {

// Unsigned integer of at most 640 bits (ten 64-bit words, least significant first).
// Used for scalars, exponents and the big-endian byte conversions of the wire formats.
// Arithmetic that would leave the range [0, 2^640) throws std::overflow_error.
class Big {
 public:
  static constexpr int kLimbs = 10;
  static constexpr int kBits = 64 * kLimbs;

  Big() : limbs{} {}
  Big(uint64_t value) : limbs{} { limbs[0] = value; }  // NOLINT: implicit from small integers

  // Big-endian bytes; leading zero bytes are skipped and "" gives 0.
  // More than 640 significant bits throw std::overflow_error.
  static Big fromBytes(const std::string& bigEndian);
  // Hexadecimal text (either case, no prefix); "" gives 0.
  static Big fromHex(const std::string& hex);

  // Minimal big-endian bytes (0 gives no bytes). With justify (and max > 0) the result is
  // left-padded with zero bytes to exactly max bytes. A value needing more than max bytes
  // (max > 0) throws std::length_error; max 0 means no limit.
  std::string toBytes(size_t max, bool justify) const;
  // Minimal big-endian hexadecimal, lower case, "00" for zero.
  std::string toHex() const;

  bool isZero() const;
  bool isOdd() const { return limbs[0] & 1; }
  int bitLength() const;
  bool bit(int index) const;
  uint64_t limb(int index) const { return limbs[index]; }
  uint64_t& limb(int index) { return limbs[index]; }
  const uint64_t* data() const { return limbs.data(); }
  uint64_t* data() { return limbs.data(); }

  friend bool operator==(const Big& a, const Big& b) { return a.limbs == b.limbs; }
  friend bool operator!=(const Big& a, const Big& b) { return !(a == b); }
  friend bool operator<(const Big& a, const Big& b) { return compare(a, b) < 0; }
  friend bool operator>(const Big& a, const Big& b) { return compare(a, b) > 0; }
  friend bool operator<=(const Big& a, const Big& b) { return compare(a, b) <= 0; }
  friend bool operator>=(const Big& a, const Big& b) { return compare(a, b) >= 0; }
  static int compare(const Big& a, const Big& b);

  friend Big operator+(const Big& a, const Big& b);
  friend Big operator-(const Big& a, const Big& b);  // throws std::underflow_error if a < b
  friend Big operator*(const Big& a, const Big& b);
  friend Big operator/(const Big& a, const Big& b);  // throws std::domain_error on division by 0
  friend Big operator%(const Big& a, const Big& b);
  Big operator<<(int bits) const;
  Big operator>>(int bits) const;

  // (a * b) mod m and a^e mod m, for any modulus m > 0.
  static Big mulMod(const Big& a, const Big& b, const Big& m);
  static Big powMod(const Big& a, const Big& e, const Big& m);

 private:
  std::array<uint64_t, kLimbs> limbs;
};

}  // namespace bls24
