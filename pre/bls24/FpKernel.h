#pragma once

namespace bls24 {

// The field arithmetic's kernel family, picked once per process:
//   Portable  plain C++ (any processor, every compiler, the sanitizer builds);
//   Adx       MULX/ADCX/ADOX assembly for single products (GCC, optimised builds);
//   Ifma      AVX-512 IFMA for eight independent products at once (FpLanes); single
//             products keep the ADX kernel where the processor has it.
// The best kernel the build and the processor offer is used unless VELMORA_FP_KERNEL names
// another ("portable", "adx" or "ifma"); a named kernel this machine cannot run falls back
// to the best one below it, which activeFpKernel() reports.
enum class FpKernel { Portable = 0, Adx = 1, Ifma = 2 };

// Whether this build contains the kernel and this processor (and its operating system, for
// the AVX-512 register state) can run it.
bool fpKernelAvailable(FpKernel kernel);
// The kernel in use; the same value for the whole life of the process.
FpKernel activeFpKernel();
// "portable", "adx" or "ifma".
const char* fpKernelName(FpKernel kernel);

}  // namespace bls24
