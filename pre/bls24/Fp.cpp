#include "pre/bls24/Fp.h"

#include "pre/bls24/FpKernel.h"

#include <gmp.h>
#include <x86intrin.h>

namespace bls24 {

namespace {

using u128 = unsigned __int128;
constexpr int N = Fp::kLimbs;

constexpr const uint64_t* kP = detail::kFpModulus;
// 2^640 mod p (Montgomery form of 1).
constexpr uint64_t kOne[N] = {
    0x404fd831fffffc05ULL, 0x004bdd2d063e6ff6ULL, 0xd3cda7131e9b7bb1ULL, 0x7b261549dc45b7bcULL, 0x00e1f42427ade281ULL,
    0xd13589fa514b2b1cULL, 0x7f00646b56492d16ULL, 0xd5ee28417fa8b54eULL, 0x6e7f149568b3ad9aULL, 0x0000dbdd579757faULL};
// 2^1280 mod p: converts into Montgomery form.
constexpr uint64_t kR2[N] = {0x451ad087abe9379fULL, 0x6303cc171d506e6fULL, 0x4204f45ab6a41b66ULL, 0x6201728712b1d60bULL,
                             0xe2c3cf968002e017ULL, 0x17cdaabd47a8e3b9ULL, 0x5bee065560c2abd5ULL, 0xecc0550151cd284dULL,
                             0x5b999b3ff0320c76ULL, 0x00097958789de2a6ULL};
// -p^-1 mod 2^64.
constexpr uint64_t kN0 = 0x8030001dfffffffdULL;
// The high word of -p^-1 mod 2^128 (kN0 is the low word).
constexpr uint64_t kN1 = 0xc7bff44800000001ULL;

inline void reduceOnce(uint64_t* out, const uint64_t* t) { detail::fpReduceOnce(out, t); }

// Montgomery product a*b/2^640 mod p, fully reduced. Operands may be unreduced sums below
// 16p: the running value stays below a + p < 2^634, and the result before the final
// subtraction is below (256 p^2 + 2^640 p) / 2^640 < 2p because 256p < 2^640.
inline void montMul(uint64_t* out, const uint64_t* a, const uint64_t* b) {
  uint64_t t[N] = {};
#pragma GCC unroll 10
  for (int i = 0; i < N; ++i) {
    u128 acc = static_cast<u128>(a[0]) * b[i] + t[0];
    uint64_t carryA = static_cast<uint64_t>(acc >> 64);
    uint64_t lo = static_cast<uint64_t>(acc);
    uint64_t m = lo * kN0;
    u128 red = static_cast<u128>(m) * kP[0] + lo;
    uint64_t carryC = static_cast<uint64_t>(red >> 64);
#pragma GCC unroll 9
    for (int j = 1; j < N; ++j) {
      acc = static_cast<u128>(a[j]) * b[i] + t[j] + carryA;
      carryA = static_cast<uint64_t>(acc >> 64);
      red = static_cast<u128>(m) * kP[j] + static_cast<uint64_t>(acc) + carryC;
      carryC = static_cast<uint64_t>(red >> 64);
      t[j - 1] = static_cast<uint64_t>(red);
    }
    t[N - 1] = carryC + carryA;
  }
  reduceOnce(out, t);
}

// GCC only, optimised: clang rejects the memory operands of this assembly, and unoptimised
// code has too few free registers for it (both build the portable kernel).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__OPTIMIZE__) && \
    !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define BLS24_ADX_KERNEL 1

// The same CIOS product with MULX and the two independent carry chains of ADCX/ADOX.
// Row A adds a * b[i] into the 11-word accumulator, row B adds m * p with
// m = t0 * (-p^-1) and drops the zero low word; the register names rotate instead of
// moving data. All operands are addressed on the stack or relative to the instruction
// pointer, leaving the 14 general registers to the arithmetic.
// The eleven accumulator registers start at zero.
#define BLS24_CLEAR_WINDOW                                                                               \
  "xor %%rax, %%rax\n\txor %%rbx, %%rbx\n\txor %%rcx, %%rcx\n\txor %%rsi, %%rsi\n\txor %%rdi, %%rdi\n\t" \
  "xor %%r8, %%r8\n\txor %%r9, %%r9\n\txor %%r10, %%r10\n\txor %%r11, %%r11\n\txor %%r12, %%r12\n\t"     \
  "xor %%r13, %%r13\n\t"
#define BLS24_MA(j, src, lo, hi) \
  "mulx " #j "*8+%[" #src        \
  "], %%r14, %%r15\n\t"          \
  "adox %%r14, %%" #lo           \
  "\n\t"                         \
  "adcx %%r15, %%" #hi "\n\t"
#define BLS24_ROW(src, t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10) \
  "xor %%r14, %%r14\n\t" BLS24_MA(0, src, t0, t1) BLS24_MA(1, src, t1, t2) BLS24_MA(2, src, t2, t3) \
  BLS24_MA(3, src, t3, t4) BLS24_MA(4, src, t4, t5) BLS24_MA(5, src, t5, t6) BLS24_MA(6, src, t6, t7) \
  BLS24_MA(7, src, t7, t8) BLS24_MA(8, src, t8, t9) BLS24_MA(9, src, t9, t10)                 \
  "mov $0, %%r14\n\t" "adox %%r14, %%" #t10 "\n\t"
#define BLS24_ITER(i, t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10)                                                   \
  "mov " #i "*8+%[b], %%rdx\n\t" BLS24_ROW(a, t0, t1, t2, t3, t4, t5, t6, t7, t8, t9,                                \
                                           t10) "mov %%" #t0                                                         \
                                                ", %%rdx\n\t"                                                        \
                                                "imul %[n0], %%rdx\n\t" BLS24_ROW(p, t0, t1, t2, t3, t4, t5, t6, t7, \
                                                                                  t8, t9, t10)

// Rows 1 to 9 of a kernel: each row's window is the previous one rotated by a register.
#define BLS24_ROWS_1_TO_9(ITER)                                \
  ITER(1, rbx, rcx, rsi, rdi, r8, r9, r10, r11, r12, r13, rax) \
  ITER(2, rcx, rsi, rdi, r8, r9, r10, r11, r12, r13, rax, rbx) \
  ITER(3, rsi, rdi, r8, r9, r10, r11, r12, r13, rax, rbx, rcx) \
  ITER(4, rdi, r8, r9, r10, r11, r12, r13, rax, rbx, rcx, rsi) \
  ITER(5, r8, r9, r10, r11, r12, r13, rax, rbx, rcx, rsi, rdi) \
  ITER(6, r9, r10, r11, r12, r13, rax, rbx, rcx, rsi, rdi, r8) \
  ITER(7, r10, r11, r12, r13, rax, rbx, rcx, rsi, rdi, r8, r9) \
  ITER(8, r11, r12, r13, rax, rbx, rcx, rsi, rdi, r8, r9, r10) \
  ITER(9, r12, r13, rax, rbx, rcx, rsi, rdi, r8, r9, r10, r11)

// The result words of the product, in the order the rotation leaves them.
#define BLS24_RESULT_EACH(OP) \
  OP(0, r13) OP(1, rax) OP(2, rbx) OP(3, rcx) OP(4, rsi) OP(5, rdi) OP(6, r8) OP(7, r9) OP(8, r10) OP(9, r11)
#define BLS24_STORE_T(i, r) "mov %%" #r ", " #i "*8+%[t]\n\t"
#define BLS24_SBB_P(i, r) "sbb " #i "*8+%[p], %%" #r "\n\t"
#define BLS24_CMOVC_T(i, r) "cmovc " #i "*8+%[t], %%" #r "\n\t"
#define BLS24_RESULT_STORE BLS24_RESULT_EACH(BLS24_STORE_T)
#define BLS24_RESULT_SUB_P "clc\n\t" BLS24_RESULT_EACH(BLS24_SBB_P)
#define BLS24_RESULT_CMOVC BLS24_RESULT_EACH(BLS24_CMOVC_T)

void montMulAdx(uint64_t* out, const uint64_t* a, const uint64_t* b) {
  uint64_t la[N], lb[N], lt[N];
  for (int i = 0; i < N; ++i) {
    la[i] = a[i];
    lb[i] = b[i];
  }
  asm(BLS24_CLEAR_WINDOW BLS24_ITER(0, rax, rbx, rcx, rsi, rdi, r8, r9, r10, r11, r12, r13)
          BLS24_ROWS_1_TO_9(BLS24_ITER)
      // The result (below 2p) goes to t; the registers take result - p and, where that
      // borrowed, the result back from t.
      BLS24_RESULT_STORE BLS24_RESULT_SUB_P BLS24_RESULT_CMOVC BLS24_RESULT_STORE
      : [t] "=m"(lt)
      : [a] "m"(la), [b] "m"(lb), [p] "m"(detail::kFpModulus), [n0] "m"(kN0)
      : "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc");
  for (int i = 0; i < N; ++i) out[i] = lt[i];
}

// The 20-word product a*b without reduction: row A of the kernel above alone. After each
// row the lowest window word is final; it is stored and, zeroed, becomes the next top word.
// Nothing is copied: a is read through rbp, which the asm saves itself so that the kernel
// builds with or without a frame pointer. It pushes below the red zone, where the compiler
// keeps nothing; the addresses of b and the output wait there and are read once per row.
// (Unwind information does not follow these pushes; no call or exception happens inside.)
#define BLS24_WIDE_MA(j, lo, hi) \
  "mulx " #j                     \
  "*8(%%rbp), %%r14, %%r15\n\t"  \
  "adox %%r14, %%" #lo           \
  "\n\t"                         \
  "adcx %%r15, %%" #hi "\n\t"
// (%rsp) holds the output address, 8(%rsp) that of b.
#define BLS24_WIDE_LOAD_B(i) \
  "mov 8(%%rsp), %%rdx\n\t"  \
  "mov " #i "*8(%%rdx), %%rdx\n\t"
#define BLS24_WIDE_STORE_LOW(i, t0) \
  "mov (%%rsp), %%r14\n\t"          \
  "mov %%" #t0 ", " #i              \
  "*8(%%r14)\n\t"                   \
  "xor %%" #t0 ", %%" #t0 "\n\t"
// Row 0 fills the empty window with plain products, one carry chain; the xor that zeroes
// the stored word also clears both carry flags for the next row.
#define BLS24_WIDE_PLAIN(j, op, lo, hi) "mulx " #j "*8(%%rbp), %%r14, %%" #hi "\n\t" #op " %%r14, %%" #lo "\n\t"
#define BLS24_WIDE_FIRST(t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10)                                        \
  BLS24_WIDE_LOAD_B(0)                                                                                       \
  "mulx (%%rbp), %%" #t0 ", %%" #t1 "\n\t" BLS24_WIDE_PLAIN(1, add, t1, t2) BLS24_WIDE_PLAIN(2, adc, t2, t3) \
      BLS24_WIDE_PLAIN(3, adc, t3, t4) BLS24_WIDE_PLAIN(4, adc, t4, t5) BLS24_WIDE_PLAIN(5, adc, t5, t6)     \
          BLS24_WIDE_PLAIN(6, adc, t6, t7) BLS24_WIDE_PLAIN(7, adc, t7, t8) BLS24_WIDE_PLAIN(8, adc, t8, t9) \
              BLS24_WIDE_PLAIN(9, adc, t9, t10) "adc $0, %%" #t10 "\n\t" BLS24_WIDE_STORE_LOW(0, t0)
// Rows 1 to 9 add a * b[i] with the two carry chains, starting from the flags that the
// previous row cleared.
#define BLS24_WIDE_ITER(i, t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10) \
  BLS24_WIDE_LOAD_B(i)                                                  \
  BLS24_WIDE_MA(0, t0, t1) BLS24_WIDE_MA(1, t1, t2) BLS24_WIDE_MA(2, t2, t3) BLS24_WIDE_MA(3, t3, t4)   \
  BLS24_WIDE_MA(4, t4, t5) BLS24_WIDE_MA(5, t5, t6) BLS24_WIDE_MA(6, t6, t7) BLS24_WIDE_MA(7, t7, t8)   \
  BLS24_WIDE_MA(8, t8, t9) BLS24_WIDE_MA(9, t9, t10)                                                   \
  "mov $0, %%r14\n\t" "adox %%r14, %%" #t10 "\n\t" BLS24_WIDE_STORE_LOW(i, t0)
#define BLS24_STORE_HI(i, r) "mov %%" #r ", 80+" #i "*8(%%r14)\n\t"

void mulWideAdx(uint64_t* out, const uint64_t* a, const uint64_t* b) {
  asm volatile("lea -128(%%rsp), %%rsp\n\t"
               "push %%rbp\n\t"
               "push %%rdi\n\t"
               "push %%rcx\n\t"
               "mov %%rsi, %%rbp\n\t" BLS24_WIDE_FIRST(rax, rbx, rcx, rsi, rdi, r8, r9, r10, r11, r12, r13)
                   BLS24_ROWS_1_TO_9(BLS24_WIDE_ITER)
               // The ten high words, as the rotation leaves them.
               "pop %%r14\n\t" BLS24_RESULT_EACH(BLS24_STORE_HI)
               "pop %%rdi\n\t"
               "pop %%rbp\n\t"
               "lea 128(%%rsp), %%rsp\n\t"
               : "+S"(a), "+D"(b), "+c"(out)
               :
               : "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory");
}

// Montgomery reduction of t < p 2^640: rows B of the product kernel over the low half give
// s = (t_lo + m p) / 2^640 <= p; s + t_hi < 2p is then reduced once. Alone, the rows would
// wait on each other: each m_i needs the word the row before produced. So the multipliers
// are found two at a time from the two low words, m0 + m1 2^64 = (t1 2^64 + t0) (-p^-1) mod
// 2^128 (the same m0 and m1 the word-by-word method finds), and the two rows then run
// without waiting for each other. m1 waits in memory while row m0 uses every register.
#define BLS24_REDC_PAIR(t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10)                                                 \
  "mov %%" #t0                                                                                                       \
  ", %%rdx\n\t"                                                                                                      \
  "mulx %[n0], %%r14, %%r15\n\t"                                                                                     \
  "imul %[n1], %%rdx\n\t"                                                                                            \
  "add %%rdx, %%r15\n\t"                                                                                             \
  "mov %%" #t1                                                                                                       \
  ", %%rdx\n\t"                                                                                                      \
  "imul %[n0], %%rdx\n\t"                                                                                            \
  "add %%rdx, %%r15\n\t"                                                                                             \
  "mov %%r15, %[m1]\n\t"                                                                                             \
  "mov %%r14, %%rdx\n\t" BLS24_ROW(p, t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10) "mov %[m1], %%rdx\n\t" BLS24_ROW( \
      p, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t0)
#define BLS24_ADC_HI(i, r) "adc 80+" #i "*8(%%r14), %%" #r "\n\t"
#define BLS24_LOAD_LO(i, r) "mov " #i "*8(%%r14), %%" #r "\n\t"
#define BLS24_STORE_OUT(i, r) "mov %%" #r ", " #i "*8(%%r15)\n\t"
#define BLS24_CMOVC_OUT(i, r) "cmovc " #i "*8(%%r15), %%" #r "\n\t"

// t is read and the result written through their pointers, held in the temporaries
// before the first row and after the last.
void redcAdx(uint64_t* out, const uint64_t* t) {
  uint64_t m1 = 0;
  const uint64_t* tp = t;
  uint64_t* op = out;
  asm("mov %[tp], %%r14\n\t" BLS24_LOAD_LO(0, rax) BLS24_LOAD_LO(1, rbx) BLS24_LOAD_LO(2, rcx) BLS24_LOAD_LO(3, rsi)
          BLS24_LOAD_LO(4, rdi) BLS24_LOAD_LO(5, r8) BLS24_LOAD_LO(6, r9) BLS24_LOAD_LO(7, r10) BLS24_LOAD_LO(8, r11)
              BLS24_LOAD_LO(9, r12) "xor %%r13, %%r13\n\t" BLS24_REDC_PAIR(rax, rbx, rcx, rsi, rdi, r8, r9, r10, r11, r12, r13)
          BLS24_REDC_PAIR(rcx, rsi, rdi, r8, r9, r10, r11, r12, r13, rax, rbx)
              BLS24_REDC_PAIR(rdi, r8, r9, r10, r11, r12, r13, rax, rbx, rcx, rsi)
                  BLS24_REDC_PAIR(r9, r10, r11, r12, r13, rax, rbx, rcx, rsi, rdi, r8)
                      BLS24_REDC_PAIR(r11, r12, r13, rax, rbx, rcx, rsi, rdi, r8, r9, r10)
      "mov %[tp], %%r14\n\t"
      "mov %[op], %%r15\n\t"
      "clc\n\t" BLS24_RESULT_EACH(BLS24_ADC_HI)
      // The sum (below 2p) goes to out; the registers take sum - p and, where that
      // borrowed, the sum back from out.
      BLS24_RESULT_EACH(BLS24_STORE_OUT) BLS24_RESULT_SUB_P BLS24_RESULT_EACH(BLS24_CMOVC_OUT)
          BLS24_RESULT_EACH(BLS24_STORE_OUT)
      : [m1] "+m"(m1)
      : [tp] "m"(tp), [op] "m"(op), [p] "m"(detail::kFpModulus), [n0] "m"(kN0), [n1] "m"(kN1)
      : "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc",
        "memory");
}

// The MULX/ADX kernel runs unless the portable one was asked for (FpKernel.h); the IFMA
// kernel computes single products with it too.
const bool kHaveAdx = activeFpKernel() != FpKernel::Portable && fpKernelAvailable(FpKernel::Adx);
#endif

// The portable forms of the two halves of montMul.
void mulWidePortable(uint64_t* out, const uint64_t* a, const uint64_t* b) {
  for (int i = 0; i < 2 * N; ++i) out[i] = 0;
  for (int i = 0; i < N; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < N; ++j) {
      u128 acc = static_cast<u128>(a[j]) * b[i] + out[i + j] + carry;
      out[i + j] = static_cast<uint64_t>(acc);
      carry = static_cast<uint64_t>(acc >> 64);
    }
    out[i + N] = carry;
  }
}

void redcPortable(uint64_t* out, const uint64_t* t) {
  uint64_t w[N + 1];
  for (int i = 0; i < N; ++i) w[i] = t[i];
  w[N] = 0;
  for (int i = 0; i < N; ++i) {
    uint64_t m = w[0] * kN0;
    u128 red = static_cast<u128>(m) * kP[0] + w[0];
    uint64_t carry = static_cast<uint64_t>(red >> 64);
    for (int j = 1; j < N; ++j) {
      red = static_cast<u128>(m) * kP[j] + w[j] + carry;
      w[j - 1] = static_cast<uint64_t>(red);
      carry = static_cast<uint64_t>(red >> 64);
    }
    w[N - 1] = w[N] + carry;
    w[N] = 0;
  }
  uint64_t s[N];
  unsigned char c = 0;
  for (int i = 0; i < N; ++i) {
    unsigned long long v;
    c = _addcarry_u64(c, w[i], t[N + i], &v);
    s[i] = v;
  }
  reduceOnce(out, s);
}

inline void montMulBest(uint64_t* out, const uint64_t* a, const uint64_t* b) {
#ifdef BLS24_ADX_KERNEL
  if (kHaveAdx) {
    montMulAdx(out, a, b);
    return;
  }
#endif
  montMul(out, a, b);
}

const Big& primeMinusTwo() {
  static const Big v = [] {
    Big p;
    for (int i = 0; i < N; ++i) p.limb(i) = kP[i];
    return p - Big(2);
  }();
  return v;
}

const Big& sqrtExponent() {
  static const Big v = [] {
    Big p;
    for (int i = 0; i < N; ++i) p.limb(i) = kP[i];
    return (p + Big(1)) >> 2;
  }();
  return v;
}

}  // namespace

Fp Fp::one() {
  Fp out;
  for (int i = 0; i < N; ++i) out.limbs[i] = kOne[i];
  return out;
}

Fp Fp::fromU64(uint64_t value) { return fromBig(Big(value)); }

Fp Fp::fromBig(const Big& value) {
  Big p;
  for (int i = 0; i < N; ++i) p.limb(i) = kP[i];
  Big reduced = value < p ? value : value % p;
  Fp out;
  montMul(out.limbs, reduced.data(), kR2);
  return out;
}

Big Fp::toBig() const {
  uint64_t unit[N] = {1};
  Big out;
  montMul(out.data(), limbs, unit);
  return out;
}

bool Fp::isZero() const {
  uint64_t acc = 0;
  for (uint64_t w : limbs) acc |= w;
  return acc == 0;
}

bool Fp::isOne() const { return *this == one(); }

bool operator==(const Fp& a, const Fp& b) {
  uint64_t acc = 0;
  for (int i = 0; i < N; ++i) acc |= a.limbs[i] ^ b.limbs[i];
  return acc == 0;
}

Fp operator*(const Fp& a, const Fp& b) {
  Fp out;
  montMulBest(out.limbs, a.limbs, b.limbs);
  return out;
}

void Fp::mulWide(uint64_t* out, const Fp& a, const Fp& b) {
#ifdef BLS24_ADX_KERNEL
  if (kHaveAdx) {
    mulWideAdx(out, a.limbs, b.limbs);
    return;
  }
#endif
  mulWidePortable(out, a.limbs, b.limbs);
}

Fp Fp::redc(const uint64_t* t) {
  Fp out;
#ifdef BLS24_ADX_KERNEL
  if (kHaveAdx) {
    redcAdx(out.limbs, t);
    return out;
  }
#endif
  redcPortable(out.limbs, t);
  return out;
}

void Fp::mulWidePortableForTest(uint64_t* out, const Fp& a, const Fp& b) { mulWidePortable(out, a.limbs, b.limbs); }

Fp Fp::redcPortableForTest(const uint64_t* t) {
  Fp out;
  redcPortable(out.limbs, t);
  return out;
}

Fp Fp::mulPortable(const Fp& a, const Fp& b) {
  Fp out;
  montMul(out.limbs, a.limbs, b.limbs);
  return out;
}

bool Fp::hasFastKernel() {
#ifdef BLS24_ADX_KERNEL
  return kHaveAdx;
#else
  return false;
#endif
}

bool Fp::adxKernelBuilt() {
#ifdef BLS24_ADX_KERNEL
  return true;
#else
  return false;
#endif
}

Fp Fp::square() const {
  // A dedicated squaring measured slower than the interleaved product here.
  Fp out;
  montMulBest(out.limbs, limbs, limbs);
  return out;
}

Fp Fp::half() const {
  // (v + (v odd ? p : 0)) / 2, without branches.
  uint64_t mask = 0 - (limbs[0] & 1);
  uint64_t t[N];
  uint64_t carry = 0;
  for (int i = 0; i < N; ++i) {
    u128 s = static_cast<u128>(limbs[i]) + (kP[i] & mask) + carry;
    t[i] = static_cast<uint64_t>(s);
    carry = static_cast<uint64_t>(s >> 64);
  }
  Fp out;
  for (int i = 0; i < N - 1; ++i) out.limbs[i] = (t[i] >> 1) | (t[i + 1] << 63);
  out.limbs[N - 1] = t[N - 1] >> 1;
  return out;
}

Fp Fp::pow(const Big& e) const {
  // Fixed 4-bit windows; the sequence of operations depends only on the length of e.
  Fp table[16];
  table[0] = one();
  for (int i = 1; i < 16; ++i) table[i] = table[i - 1] * *this;
  Fp acc = one();
  int bits = e.bitLength();
  for (int w = (bits + 3) / 4 - 1; w >= 0; --w) {
    acc = acc.square().square().square().square();
    unsigned digit = (e.limb(w / 16) >> (4 * (w % 16))) & 15;
    Fp pick;
    for (unsigned k = 0; k < 16; ++k) pick.cmov(table[k], 0 - static_cast<uint64_t>(k == digit));
    acc = acc * pick;
  }
  return acc;
}

Fp Fp::inverse() const { return pow(primeMinusTwo()); }

Fp Fp::inverseVartime() const {
  if (isZero()) return Fp();
  Big value = toBig();
  Big p;
  for (int i = 0; i < N; ++i) p.limb(i) = kP[i];
  mpz_t a, m;
  mpz_init(a);
  mpz_init(m);
  mpz_import(a, N, -1, sizeof(uint64_t), 0, 0, value.data());
  mpz_import(m, N, -1, sizeof(uint64_t), 0, 0, p.data());
  mpz_invert(a, a, m);
  Big inv;
  size_t count = 0;
  mpz_export(inv.data(), &count, -1, sizeof(uint64_t), 0, 0, a);
  mpz_clear(a);
  mpz_clear(m);
  Fp out;
  montMul(out.limbs, inv.data(), kR2);
  return out;
}

bool Fp::sqrt(Fp& root) const {
  Fp candidate = pow(sqrtExponent());
  if (candidate.square() != *this) return false;
  root = candidate;
  return true;
}

void Fp::cmov(const Fp& other, uint64_t mask) {
  for (int i = 0; i < N; ++i) limbs[i] = (limbs[i] & ~mask) | (other.limbs[i] & mask);
}

}  // namespace bls24
