#!/usr/bin/env bash
# The pairing engine's costs as field multiplications' worth: runs BM_FpMul together with
# the other operations in one velmora-bench run and divides each median CPU time by that
# of BM_FpMul, so the figures hold on a loaded or shared machine where times drift. The
# repetitions of all the benchmarks run interleaved in random order, so a burst of load
# falls on BM_FpMul as much as on the others. KERNEL (portable, adx or ifma) forces the
# field kernel (VELMORA_FP_KERNEL); without it the best one this processor has runs.
#
#   bench/ratios.sh [BUILD_DIR] [REPETITIONS] [KERNEL]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
repetitions=${2:-5}
if [[ -n "${3:-}" ]]; then export VELMORA_FP_KERNEL="$3"; fi
bench="$build/bin/velmora-bench"
[[ -x "$bench" ]] || { echo "build velmora-bench first ($bench)" >&2; exit 1; }

names='BM_FpMul|BM_FpLanesMul|BM_FpMulWide|BM_FpRedc|BM_Fp24Mul|BM_Fp24Square|BM_CyclotomicSquare|BM_CompressedSquare|BM_CompressedSquareLanes|BM_Fp24MulBySparse|BM_Fp24MulBySparseFp|BM_G2ProjectiveDouble|BM_Pairing|BM_PairingPrepared|BM_MillerLoop|BM_MillerLoopPrepared|BM_FinalExponentiation|BM_G1Mul|BM_G2Mul|BM_GTPow|BM_ReEncrypt|BM_ReEncryptPrepared'
out=$(mktemp -t velmora-ratios.XXXXXX)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_filter="^($names)\$" --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out="$out" \
  --benchmark_out_format=json >/dev/null

python3 - "$out" "$names" <<'PY'
import json, os, sys
units = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
median = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        median[b["run_name"]] = b["cpu_time"] * units[b["time_unit"]]
if "VELMORA_FP_KERNEL" in os.environ:
    print(f"field kernel: {os.environ['VELMORA_FP_KERNEL']}")
base = median["BM_FpMul"]
print(f"{'benchmark':<26}{'median CPU time':>18}{'Fp multiplications':>22}")
for name in [n for n in sys.argv[2].split("|") if n in median]:
    ns = median[name]
    shown = f"{ns / 1e6:.3f} ms" if ns >= 1e6 else f"{ns / 1e3:.2f} us" if ns >= 1e3 else f"{ns:.1f} ns"
    ratio = f"{ns / base:,.2f}" if ns < 10 * base else f"{ns / base:,.0f}"
    print(f"{name:<26}{shown:>18}{ratio:>22}")
pairs = [("BM_ReEncryptPrepared", "BM_ReEncrypt"), ("BM_PairingPrepared", "BM_Pairing")]
for a, b in pairs:
    if a in median and b in median:
        print(f"{a} / {b} = {median[a] / median[b]:.3f}")
PY
