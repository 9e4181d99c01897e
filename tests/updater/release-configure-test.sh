#!/usr/bin/env bash
# A Release configure without an update key stops with a clear message; with the key, or
# with the explicit opt-in to the development key, it goes through. Configure only.
set -euo pipefail
source_dir=${1:?source dir}
work=$(mktemp -d -t velmora-configure.XXXXXX)
trap 'rm -rf "$work"' EXIT
configure() { # configure DIR [cmake arguments...]
  local dir=$1; shift
  cmake -S "$source_dir" -B "$work/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
    -DVELMORA_BUILD_BENCH=OFF "$@" > "$work/$dir.log" 2>&1
}

if configure default; then
  echo "FAIL: a Release configure without an update key went through" >&2; exit 1
fi
grep -q "No update key" "$work/default.log" || { cat "$work/default.log" >&2; exit 1; }
grep -q -- "-DVELMORA_UPDATE_PUBLIC_KEY=" "$work/default.log" || { cat "$work/default.log" >&2; exit 1; }
grep -q -- "-DVELMORA_DEV_UPDATE_KEY=ON" "$work/default.log" || { cat "$work/default.log" >&2; exit 1; }

configure dev -DVELMORA_DEV_UPDATE_KEY=ON || { cat "$work/dev.log" >&2; exit 1; }
configure release -DVELMORA_UPDATE_PUBLIC_KEY="$(printf 'ab%.0s' $(seq 32))" || { cat "$work/release.log" >&2; exit 1; }
if configure short -DVELMORA_UPDATE_PUBLIC_KEY=abcd; then
  echo "FAIL: a malformed update key was accepted" >&2; exit 1
fi
echo "Release configure checks passed."
