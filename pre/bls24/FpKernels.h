#pragma once

// Modular addition and subtraction on ten words, and on the twenty-word unreduced products. GCC turns carry chains written with
// intrinsics into long sequences of flag shuffling and vector blends, so where it builds
// optimised code for x86-64 without sanitizers these are short assembly chains; the
// portable form is used otherwise. Both run in time independent of the values.

#include <x86intrin.h>

#include <cstdint>

namespace bls24 {
namespace detail {

// p, least significant word first.
inline constexpr uint64_t kFpModulus[10] = {
    0x80055558aaaaaaabULL, 0x155aab0355c00021ULL, 0xec2ae47a57554850ULL, 0x64486cb0c174cc2fULL,
    0x41fd142f8dc33ae1ULL, 0x278aa8dce9f2fed0ULL, 0x25fa38be8fecb721ULL, 0xf5b6a5cbe41273acULL,
    0x4d1727afe4bfe0dfULL, 0x0015700f15be8c3dULL};

// o = x + y and o = x - y on N words (o may be x or y), returning the carry or borrow out:
// the carry chains of the portable kernels.
template <int N>
inline unsigned char addWords(uint64_t* o, const uint64_t* x, const uint64_t* y) {
  unsigned char carry = 0;
#pragma GCC unroll 20
  for (int i = 0; i < N; ++i) {
    unsigned long long w;
    carry = _addcarry_u64(carry, x[i], y[i], &w);
    o[i] = w;
  }
  return carry;
}

template <int N>
inline unsigned char subWords(uint64_t* o, const uint64_t* x, const uint64_t* y) {
  unsigned char borrow = 0;
#pragma GCC unroll 20
  for (int i = 0; i < N; ++i) {
    unsigned long long w;
    borrow = _subborrow_u64(borrow, x[i], y[i], &w);
    o[i] = w;
  }
  return borrow;
}

// out = t - p if t >= p, else t (for t < 2p).
inline void fpReduceOnce(uint64_t* out, const uint64_t* t) {
  uint64_t s[10];
  const unsigned char borrow = subWords<10>(s, t, kFpModulus);
  uint64_t keep = 0 - static_cast<uint64_t>(borrow);  // all ones when t < p
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) out[i] = (t[i] & keep) | (s[i] & ~keep);
}

// p 2^(634 + j) for j = 0 .. 5 as twenty words: the offsets that keep the differences of
// fpWideSubPlus non-negative.
struct Words20Value {
  uint64_t w[20];
};
constexpr Words20Value shiftedModulus(int shift) {
  Words20Value out{};
  const int words = shift / 64, bits = shift % 64;
  for (int i = 0; i < 10; ++i) {
    out.w[i + words] |= kFpModulus[i] << bits;
    if (bits != 0 && i + words + 1 < 20) out.w[i + words + 1] |= kFpModulus[i] >> (64 - bits);
  }
  return out;
}
inline constexpr Words20Value kModulusShifted634[6] = {shiftedModulus(634), shiftedModulus(635), shiftedModulus(636),
                                                       shiftedModulus(637), shiftedModulus(638), shiftedModulus(639)};

// The assembly needs fourteen free registers, which unoptimised builds do not leave.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__OPTIMIZE__) \
    && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

using Words10 = uint64_t[10];

#define BLS24_EACH10(OP, base)                                                                        \
  OP(0, base, rax) OP(1, base, rbx) OP(2, base, rcx) OP(3, base, rdx) OP(4, base, rsi) OP(5, base, rdi) \
  OP(6, base, r8) OP(7, base, r9) OP(8, base, r10) OP(9, base, r11)
#define BLS24_LOAD(i, base, r) "movq " #i "*8(%[" #base "]), %%" #r "\n\t"
#define BLS24_STORE(i, base, r) "movq %%" #r ", " #i "*8(%[" #base "])\n\t"
#define BLS24_ADC(i, base, r) "adcq " #i "*8(%[" #base "]), %%" #r "\n\t"
#define BLS24_SBB(i, base, r) "sbbq " #i "*8(%[" #base "]), %%" #r "\n\t"
#define BLS24_CMOVC(i, base, r) "cmovcq " #i "*8(%[" #base "]), %%" #r "\n\t"
#define BLS24_CMOVZ(i, base, r) "cmovzq " #i "*8(%[" #base "]), %%" #r "\n\t"

// o = x + y mod p for x, y < p (o may be x or y): the sum goes to o, the registers take
// sum - p, and where that borrowed they take the sum back from o.
inline void fpAdd(uint64_t* o, const uint64_t* x, const uint64_t* y) {
  asm("clc\n\t" BLS24_EACH10(BLS24_LOAD, x) BLS24_EACH10(BLS24_ADC, y) BLS24_EACH10(BLS24_STORE, o)
      "clc\n\t" BLS24_EACH10(BLS24_SBB, p) BLS24_EACH10(BLS24_CMOVC, o) BLS24_EACH10(BLS24_STORE, o)
      : "=m"(*reinterpret_cast<Words10*>(o))
      : [x] "r"(x), [y] "r"(y), [o] "r"(o), [p] "r"(kFpModulus), "m"(*reinterpret_cast<const Words10*>(x)),
        "m"(*reinterpret_cast<const Words10*>(y))
      : "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "cc");
}

// o = x - y mod p for x, y < p (o may be x or y): the difference goes to o, the registers
// take difference + p, and where the difference did not borrow they take it back from o.
inline void fpSub(uint64_t* o, const uint64_t* x, const uint64_t* y) {
  const uint64_t* mask = y;
  asm("clc\n\t" BLS24_EACH10(BLS24_LOAD, x) BLS24_EACH10(BLS24_SBB, y) "sbbq %[y], %[y]\n\t"
      BLS24_EACH10(BLS24_STORE, o) "clc\n\t" BLS24_EACH10(BLS24_ADC, p) "testq %[y], %[y]\n\t"
      BLS24_EACH10(BLS24_CMOVZ, o) BLS24_EACH10(BLS24_STORE, o)
      : "=m"(*reinterpret_cast<Words10*>(o)), [y] "+r"(mask)
      : [x] "r"(x), [o] "r"(o), [p] "r"(kFpModulus), "m"(*reinterpret_cast<const Words10*>(x)),
        "m"(*reinterpret_cast<const Words10*>(y))
      : "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "cc");
}

#define BLS24_LOADH(i, base, r) "movq 80+" #i "*8(%[" #base "]), %%" #r "\n\t"
#define BLS24_STOREH(i, base, r) "movq %%" #r ", 80+" #i "*8(%[" #base "])\n\t"
#define BLS24_ADCH(i, base, r) "adcq 80+" #i "*8(%[" #base "]), %%" #r "\n\t"
#define BLS24_SBBH(i, base, r) "sbbq 80+" #i "*8(%[" #base "]), %%" #r "\n\t"
#define BLS24_CMOVCH(i, base, r) "cmovcq 80+" #i "*8(%[" #base "]), %%" #r "\n\t"
#define BLS24_CMOVZH(i, base, r) "cmovzq 80+" #i "*8(%[" #base "]), %%" #r "\n\t"

using Words20 = uint64_t[20];

// Twenty-word values t < p 2^640 (unreduced products, see FpWide), kept in range modulo
// p 2^640, whose low half is zero: only the high half is corrected.
// o = x + y, minus p 2^640 when the sum reaches it (o may be x or y).
inline void fpWideAdd(uint64_t* o, const uint64_t* x, const uint64_t* y) {
  asm("clc\n\t" BLS24_EACH10(BLS24_LOAD, x) BLS24_EACH10(BLS24_ADC, y) BLS24_EACH10(BLS24_STORE, o)
          BLS24_EACH10(BLS24_LOADH, x) BLS24_EACH10(BLS24_ADCH, y) BLS24_EACH10(BLS24_STOREH, o)
      "clc\n\t" BLS24_EACH10(BLS24_SBB, p) BLS24_EACH10(BLS24_CMOVCH, o) BLS24_EACH10(BLS24_STOREH, o)
      : "=m"(*reinterpret_cast<Words20*>(o))
      : [x] "r"(x), [y] "r"(y), [o] "r"(o), [p] "r"(kFpModulus), "m"(*reinterpret_cast<const Words20*>(x)),
        "m"(*reinterpret_cast<const Words20*>(y))
      : "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "cc");
}

// o = x - y, plus p 2^640 when the difference is negative (o may be x or y).
inline void fpWideSub(uint64_t* o, const uint64_t* x, const uint64_t* y) {
  const uint64_t* mask = y;
  asm("clc\n\t" BLS24_EACH10(BLS24_LOAD, x) BLS24_EACH10(BLS24_SBB, y) BLS24_EACH10(BLS24_STORE, o)
          BLS24_EACH10(BLS24_LOADH, x) BLS24_EACH10(BLS24_SBBH, y) "sbbq %[y], %[y]\n\t"
              BLS24_EACH10(BLS24_STOREH, o) "clc\n\t" BLS24_EACH10(BLS24_ADC, p) "testq %[y], %[y]\n\t"
                  BLS24_EACH10(BLS24_CMOVZH, o) BLS24_EACH10(BLS24_STOREH, o)
      : "=m"(*reinterpret_cast<Words20*>(o)), [y] "+r"(mask)
      : [x] "r"(x), [o] "r"(o), [p] "r"(kFpModulus), "m"(*reinterpret_cast<const Words20*>(x)),
        "m"(*reinterpret_cast<const Words20*>(y))
      : "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "cc");
}

// o = x + y with no correction: for sums the caller knows stay below p 2^640.
inline void fpWideAddUnchecked(uint64_t* o, const uint64_t* x, const uint64_t* y) {
  asm("clc\n\t" BLS24_EACH10(BLS24_LOAD, x) BLS24_EACH10(BLS24_ADC, y) BLS24_EACH10(BLS24_STORE, o)
          BLS24_EACH10(BLS24_LOADH, x) BLS24_EACH10(BLS24_ADCH, y) BLS24_EACH10(BLS24_STOREH, o)
      : "=m"(*reinterpret_cast<Words20*>(o))
      : [x] "r"(x), [y] "r"(y), [o] "r"(o), "m"(*reinterpret_cast<const Words20*>(x)),
        "m"(*reinterpret_cast<const Words20*>(y))
      : "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "cc");
}

// o = x - y + k for y <= k (o may be x or y): one pass, x + k on the carry flag and
// + ~y + 1 on the overflow flag (which starts at one).
#define BLS24_SUBPLUS_WORD(i)                \
  "mov " #i "*8(%[x]), %[r]\n\t"            \
  "adcx " #i "*8(%[k]), %[r]\n\t"           \
  "mov " #i "*8(%[y]), %[u]\n\t"            \
  "not %[u]\n\t"                            \
  "adox %[u], %[r]\n\t"                     \
  "mov %[r], " #i "*8(%[o])\n\t"
inline void fpWideSubPlus(uint64_t* o, const uint64_t* x, const uint64_t* y, const uint64_t* k) {
  uint64_t r, u;
  asm("mov $0x7fffffffffffffff, %[r]\n\t"
      "add $1, %[r]\n\t" BLS24_SUBPLUS_WORD(0) BLS24_SUBPLUS_WORD(1) BLS24_SUBPLUS_WORD(2) BLS24_SUBPLUS_WORD(3)
          BLS24_SUBPLUS_WORD(4) BLS24_SUBPLUS_WORD(5) BLS24_SUBPLUS_WORD(6) BLS24_SUBPLUS_WORD(7) BLS24_SUBPLUS_WORD(8)
              BLS24_SUBPLUS_WORD(9) BLS24_SUBPLUS_WORD(10) BLS24_SUBPLUS_WORD(11) BLS24_SUBPLUS_WORD(12)
                  BLS24_SUBPLUS_WORD(13) BLS24_SUBPLUS_WORD(14) BLS24_SUBPLUS_WORD(15) BLS24_SUBPLUS_WORD(16)
                      BLS24_SUBPLUS_WORD(17) BLS24_SUBPLUS_WORD(18) BLS24_SUBPLUS_WORD(19)
      : "=m"(*reinterpret_cast<Words20*>(o)), [r] "=&r"(r), [u] "=&r"(u)
      : [x] "r"(x), [y] "r"(y), [k] "r"(k), [o] "r"(o), "m"(*reinterpret_cast<const Words20*>(x)),
        "m"(*reinterpret_cast<const Words20*>(y)), "m"(*reinterpret_cast<const Words20*>(k))
      : "cc");
}
#undef BLS24_SUBPLUS_WORD

#undef BLS24_LOADH
#undef BLS24_STOREH
#undef BLS24_ADCH
#undef BLS24_SBBH
#undef BLS24_CMOVCH
#undef BLS24_CMOVZH
#undef BLS24_EACH10
#undef BLS24_LOAD
#undef BLS24_STORE
#undef BLS24_ADC
#undef BLS24_SBB
#undef BLS24_CMOVC
#undef BLS24_CMOVZ

#else

inline void fpAdd(uint64_t* o, const uint64_t* x, const uint64_t* y) {
  uint64_t t[10];
  addWords<10>(t, x, y);
  fpReduceOnce(o, t);
}

inline void fpSub(uint64_t* o, const uint64_t* x, const uint64_t* y) {
  uint64_t d[10];
  const uint64_t mask = 0 - static_cast<uint64_t>(subWords<10>(d, x, y));
  uint64_t correction[10];
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) correction[i] = kFpModulus[i] & mask;
  addWords<10>(o, d, correction);
}

inline void fpWideAddUnchecked(uint64_t* o, const uint64_t* x, const uint64_t* y) { addWords<20>(o, x, y); }

inline void fpWideAdd(uint64_t* o, const uint64_t* x, const uint64_t* y) {
  uint64_t sum[20];
  fpWideAddUnchecked(sum, x, y);
  uint64_t high[10];
  const unsigned char borrow = subWords<10>(high, sum + 10, kFpModulus);
  const uint64_t keep = 0 - static_cast<uint64_t>(borrow);  // all ones when the sum is below p 2^640
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) o[i] = sum[i];
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) o[10 + i] = (sum[10 + i] & keep) | (high[i] & ~keep);
}

inline void fpWideSub(uint64_t* o, const uint64_t* x, const uint64_t* y) {
  const uint64_t mask = 0 - static_cast<uint64_t>(subWords<20>(o, x, y));
  uint64_t correction[10];
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) correction[i] = kFpModulus[i] & mask;
  addWords<10>(o + 10, o + 10, correction);
}

inline void fpWideSubPlus(uint64_t* o, const uint64_t* x, const uint64_t* y, const uint64_t* k) {
  uint64_t sum[20];
  addWords<20>(sum, x, k);
  subWords<20>(o, sum, y);
}

#endif

}  // namespace detail
}  // namespace bls24
