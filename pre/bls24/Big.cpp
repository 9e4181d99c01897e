/*
 * Fixed-width 640-bit unsigned arithmetic: byte, hex and comparison work stays on the ten limbs,
 * while multiplication, division, shifts and modular operations copy the operands into GMP
 * integers, compute at full width and copy the result back through a range check. Every conversion
 * back from GMP goes through Mpz::toBig, so a negative or over-wide result throws rather than
 * being cut short.
 */
#include "pre/bls24/Big.h"

#include <gmp.h>

#include <stdexcept>

namespace bls24 {

namespace {

// Scoped GMP integer holding a copy of a Big.
class Mpz {
 public:
  Mpz() { mpz_init(v); }
  // Limbs go in least significant word first (order -1), each a native-endian 64-bit word with no
  // nail bits, matching the Big layout.
  explicit Mpz(const Big& b) {
    mpz_init(v);
    mpz_import(v, Big::kLimbs, -1, sizeof(uint64_t), 0, 0, b.data());
  }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;

  // `out` starts at zero, so when GMP writes fewer than ten words (none at all for zero) the upper
  // limbs stay zero; the width check before it keeps mpz_export from writing past the ten limbs.
  Big toBig(const char* what) const {
    if (mpz_sgn(v) < 0) throw std::underflow_error(what);
    if (mpz_sizeinbase(v, 2) > static_cast<size_t>(Big::kBits)) throw std::overflow_error(what);
    Big out;
    size_t count = 0;
    mpz_export(out.data(), &count, -1, sizeof(uint64_t), 0, 0, v);
    return out;
  }

  mpz_t v;
};

}  // namespace

Big Big::fromBytes(const std::string& bigEndian) {
  // Leading zero bytes are skipped first so that zero-padded input, such as a fixed 80-byte field
  // with a small value, is not counted against the 80-byte limit.
  size_t start = 0;
  while (start < bigEndian.size() && bigEndian[start] == '\0') ++start;
  if (bigEndian.size() - start > static_cast<size_t>(kBits / 8))
    throw std::overflow_error("bytes_to_big: value exceeds 640 bits");
  Big out;
  int bitPos = 0;
  // Bytes are read from the last one backwards into rising bit positions; for example "\x01\x02"
  // puts 0x02 at bit 0 and 0x01 at bit 8, giving limb 0 = 0x0102.
  for (size_t i = bigEndian.size(); i > start; --i, bitPos += 8) {
    out.limbs[bitPos / 64] |= static_cast<uint64_t>(static_cast<uint8_t>(bigEndian[i - 1])) << (bitPos % 64);
  }
  return out;
}

Big Big::fromHex(const std::string& hex) {
  std::string bytes;
  size_t i = hex.size() % 2;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("Big::fromHex: not a hexadecimal digit");
  };
  // With an odd digit count the first digit forms a byte alone, so "abc" becomes the bytes 0x0a,
  // 0xbc.
  if (i == 1) bytes.push_back(static_cast<char>(nibble(hex[0])));
  for (; i < hex.size(); i += 2) bytes.push_back(static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  return fromBytes(bytes);
}

std::string Big::toBytes(size_t max, bool justify) const {
  size_t len = static_cast<size_t>((bitLength() + 7) / 8);
  if (max > 0 && len > max) throw std::length_error("big_to_bytes: value longer than the maximum");
  size_t outLen = (justify && max > 0) ? max : len;
  std::string out(outLen, '\0');
  // Byte k (least significant first) is the k % 8-th byte of limb k / 8 and is written from the
  // end, so any justify padding stays at the front: 0x0102 with max 80 gives 78 zero bytes, then
  // 01 02.
  for (size_t k = 0; k < len; ++k) {
    out[outLen - 1 - k] = static_cast<char>(limbs[k / 8] >> (8 * (k % 8)));
  }
  return out;
}

std::string Big::toHex() const {
  static const char* digits = "0123456789abcdef";
  std::string bytes = toBytes(0, false);
  // toBytes gives no bytes for zero, which would otherwise come out as empty text.
  if (bytes.empty()) return "00";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

bool Big::isZero() const {
  // Every limb is read, with no early exit.
  uint64_t acc = 0;
  for (uint64_t w : limbs) acc |= w;
  return acc == 0;
}

int Big::bitLength() const {
  for (int i = kLimbs - 1; i >= 0; --i) {
    // The guard keeps __builtin_clzll away from zero; for limb 1 = 1 this gives 64 + 64 - 63 = 65.
    if (limbs[i]) return 64 * i + 64 - __builtin_clzll(limbs[i]);
  }
  return 0;
}

bool Big::bit(int index) const {
  if (index < 0 || index >= kBits) return false;
  return (limbs[index / 64] >> (index % 64)) & 1;
}

int Big::compare(const Big& a, const Big& b) {
  for (int i = kLimbs - 1; i >= 0; --i) {
    if (a.limbs[i] != b.limbs[i]) return a.limbs[i] < b.limbs[i] ? -1 : 1;
  }
  return 0;
}

Big operator+(const Big& a, const Big& b) {
  Big out;
  unsigned __int128 carry = 0;
  for (int i = 0; i < Big::kLimbs; ++i) {
    carry += static_cast<unsigned __int128>(a.limbs[i]) + b.limbs[i];
    out.limbs[i] = static_cast<uint64_t>(carry);
    carry >>= 64;
  }
  if (carry) throw std::overflow_error("Big: sum exceeds 640 bits");
  return out;
}

Big operator-(const Big& a, const Big& b) {
  // Checking a < b first means the borrow out of the top limb is always zero, so no wrapped result
  // can escape.
  if (a < b) throw std::underflow_error("Big: negative difference");
  Big out;
  uint64_t borrow = 0;
  for (int i = 0; i < Big::kLimbs; ++i) {
    unsigned __int128 d = static_cast<unsigned __int128>(a.limbs[i]) - b.limbs[i] - borrow;
    out.limbs[i] = static_cast<uint64_t>(d);
    // A negative 128-bit difference wraps with its upper 64 bits all ones, so bit 64 is the borrow
    // into the next limb.
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  return out;
}

Big operator*(const Big& a, const Big& b) {
  Mpz x(a), y(b), z;
  mpz_mul(z.v, x.v, y.v);
  return z.toBig("Big: product exceeds 640 bits");
}

Big operator/(const Big& a, const Big& b) {
  if (b.isZero()) throw std::domain_error("Big: division by zero");
  Mpz x(a), y(b), z;
  // Truncating division equals floor division here because both operands are nonnegative; the
  // quotient and the remainder never exceed the dividend, so their range checks cannot fail.
  mpz_tdiv_q(z.v, x.v, y.v);
  return z.toBig("Big: quotient");
}

Big operator%(const Big& a, const Big& b) {
  if (b.isZero()) throw std::domain_error("Big: division by zero");
  Mpz x(a), y(b), z;
  mpz_tdiv_r(z.v, x.v, y.v);
  return z.toBig("Big: remainder");
}

Big Big::operator<<(int bits) const {
  Mpz x(*this), z;
  mpz_mul_2exp(z.v, x.v, static_cast<mp_bitcnt_t>(bits));
  return z.toBig("Big: shift exceeds 640 bits");
}

Big Big::operator>>(int bits) const {
  Mpz x(*this), z;
  mpz_tdiv_q_2exp(z.v, x.v, static_cast<mp_bitcnt_t>(bits));
  return z.toBig("Big: shift");
}

Big Big::mulMod(const Big& a, const Big& b, const Big& m) {
  if (m.isZero()) throw std::domain_error("Big: modulus zero");
  Mpz x(a), y(b), mod(m), z;
  // The product is formed at full GMP width before reduction, so a*b may exceed 640 bits without
  // throwing; mpz_mod leaves a result in [0, m).
  mpz_mul(z.v, x.v, y.v);
  mpz_mod(z.v, z.v, mod.v);
  return z.toBig("Big: mulMod");
}

Big Big::powMod(const Big& a, const Big& e, const Big& m) {
  if (m.isZero()) throw std::domain_error("Big: modulus zero");
  Mpz x(a), y(e), mod(m), z;
  mpz_powm(z.v, x.v, y.v, mod.v);
  return z.toBig("Big: powMod");
}

}  // namespace bls24
