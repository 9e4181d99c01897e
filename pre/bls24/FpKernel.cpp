#include "pre/bls24/FpKernel.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "pre/bls24/Fp.h"
#include "pre/bls24/FpLanes.h"

namespace bls24 {

namespace {

#if defined(__x86_64__)
// CPUID leaf 7: EBX bit 8 is BMI2 (MULX), bit 19 ADX (ADCX/ADOX), bit 16 AVX512F, bit 21
// AVX512IFMA. Read directly, since not every compiler knows these feature names.
unsigned leaf7Ebx() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) ? ebx : 0;
}

// The operating system saves the opmask and all 512 bits of the 32 vector registers:
// XCR0 bits 1, 2 (SSE, AVX), 5, 6 and 7 (opmask, ZMM0-15 high halves, ZMM16-31), read with
// XGETBV once CPUID leaf 1 says the OS enabled it (ECX bit 27, OSXSAVE).
bool osSavesZmm() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & (1u << 27))) return false;
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 0xE6u) == 0xE6u;
}
#endif

bool processorHas(FpKernel kernel) {
#if defined(__x86_64__)
  const unsigned ebx = leaf7Ebx();
  switch (kernel) {
    case FpKernel::Portable:
      return true;
    case FpKernel::Adx:
      return (ebx & (1u << 8)) && (ebx & (1u << 19));
    case FpKernel::Ifma:
      return (ebx & (1u << 16)) && (ebx & (1u << 21)) && osSavesZmm();
  }
  return false;
#else
  return kernel == FpKernel::Portable;
#endif
}

bool builtWith(FpKernel kernel) {
  switch (kernel) {
    case FpKernel::Portable:
      return true;
    case FpKernel::Adx:
      return Fp::adxKernelBuilt();
    case FpKernel::Ifma:
      return FpLanes::kBuilt;
  }
  return false;
}

FpKernel chooseKernel() {
  FpKernel wanted = FpKernel::Ifma;
  if (const char* name = std::getenv("VELMORA_FP_KERNEL")) {
    for (FpKernel k : {FpKernel::Portable, FpKernel::Adx, FpKernel::Ifma})
      if (std::strcmp(name, fpKernelName(k)) == 0) wanted = k;
  }
  for (int k = static_cast<int>(wanted); k > 0; --k)
    if (fpKernelAvailable(static_cast<FpKernel>(k))) return static_cast<FpKernel>(k);
  return FpKernel::Portable;
}

}  // namespace

bool fpKernelAvailable(FpKernel kernel) { return builtWith(kernel) && processorHas(kernel); }

FpKernel activeFpKernel() {
  static const FpKernel active = chooseKernel();
  return active;
}

const char* fpKernelName(FpKernel kernel) {
  switch (kernel) {
    case FpKernel::Portable:
      return "portable";
    case FpKernel::Adx:
      return "adx";
    case FpKernel::Ifma:
      return "ifma";
  }
  return "portable";
}

}  // namespace bls24
