#!/usr/bin/env bash
# The file format's speed and memory: BM_EncryptFile and BM_DecryptFile (the authenticated
# format, files in /dev/shm, the chunks spread over the machine's cores) and BM_DecryptFileV1
# (the older format), each as a ratio to `openssl speed -evp aes-256-gcm -bytes 65536` on one
# core measured in the same run (BM_OpenSslSpeedGcm). Then the peak memory of encrypting and
# decrypting a 1 MiB and a 1 GiB file, each size in a process of its own, and the difference.
#
#   bench/format-speed.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
bench="$build/bin/velmora-bench"
[[ -x "$bench" ]] || { echo "build velmora-bench first ($bench)" >&2; exit 1; }
out=$(mktemp -d -t velmora-format-speed.XXXXXX)
trap 'rm -rf "$out"' EXIT

run() { # run NAME FILTER
  "$bench" --benchmark_filter="$2" --benchmark_format=json --benchmark_out="$out/$1.json" \
    --benchmark_out_format=json >/dev/null
}
run speed '^(BM_OpenSslSpeedGcm|BM_EncryptFile/(268435456|1073741824)|BM_DecryptFile/(268435456|1073741824)|BM_DecryptFileV1/268435456)/'
for size in 1048576 1073741824; do
  run "enc-$size" "^BM_EncryptFile/$size/"
  run "dec-$size" "^BM_DecryptFile/$size/"
done

python3 - "$out" <<'PY'
import json, os, sys
out = sys.argv[1]
def load(name):
    return json.load(open(os.path.join(out, name + ".json")))["benchmarks"]
speed = load("speed")
openssl = next(b["bytes_per_second"] for b in speed if b["name"].startswith("BM_OpenSslSpeedGcm"))
print(f"openssl speed -evp aes-256-gcm -bytes 65536, one core: {openssl / 1e6:8.0f} MB/s")
print(f"{'benchmark':36} {'MB/s':>8} {'x openssl':>10}")
for b in speed:
    if b["name"].startswith("BM_OpenSslSpeedGcm"):
        continue
    rate = b["bytes_per_second"]
    print(f"{b['name'].split('/real_time')[0]:36} {rate / 1e6:8.0f} {rate / openssl:10.2f}")
print()
print(f"{'peak memory (MiB)':20} {'1 MiB file':>12} {'1 GiB file':>12} {'difference':>12}")
for kind, label in (("enc", "encrypt"), ("dec", "decrypt")):
    small = load(f"{kind}-1048576")[0]["peak_rss_MiB"]
    large = load(f"{kind}-1073741824")[0]["peak_rss_MiB"]
    print(f"{label:20} {small:12.1f} {large:12.1f} {large - small:12.1f}")
PY
