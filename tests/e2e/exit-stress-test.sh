#!/usr/bin/env bash
# Programs that made HTTPS requests end when they are done: run many times in a row, each
# run must exit (and succeed) within a bound that only a hang reaches. Covers the test
# program whose exit once hung in cpprestsdk's exit-time clean-up, and velmora-cli's
# signup and encrypt (log-in, then the queued registration and grant) against a real key
# server on loopback.
# Usage: exit-stress-test.sh SOURCE_DIR BUILD_DIR [RUNS]
set -euo pipefail
source_dir=${1:?source dir}; build_dir=${2:?build dir}
runs=${3:-${VELMORA_EXIT_STRESS_RUNS:-25}}
bound=30 # seconds per run; a hang, not slowness, is what reaches it
bin="$build_dir/bin"

source "$source_dir/tests/e2e/local-keyserver.sh"
work=$(mktemp -d -t velmora-exit-stress.XXXXXX)
cleanup() {
  stop_local_keyserver
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/run.log" >&2 2>/dev/null || true; exit 1; }
# The key server limits password attempts per client; a refused sign-in is tried again.
throttled() { grep -qs "Too many password attempts" "$1"; }

# bounded NAME COMMAND...: runs the command; fails when it does not exit within the bound.
bounded() {
  local name=$1; shift
  local status=0 attempt
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    status=0
    timeout -k 5 "$bound" "$@" > "$work/run.log" 2>&1 || status=$?
    [ "$status" -ne 0 ] && throttled "$work/run.log" || break
    sleep 1
  done
  case $status in
    0) ;;
    124|137) fail "$name did not exit within $bound s" ;;
    *) fail "$name failed with status $status" ;;
  esac
}

stub_test="$bin/RestApiStubTest"
for i in $(seq 1 "$runs"); do
  bounded "RestApiStubTest run $i" "$stub_test" --gtest_filter=StubClient.SignUpSendsNamesDigestAndNewKeyMaterial
done
echo "RestApiStubTest: $runs runs, each exited"

start_local_keyserver "$work" "$build_dir"
export XDG_CONFIG_HOME="$work/config"
home="$work/home"; mkdir -p "$home"
export VELMORA_HOME="$home" VELMORA_PASSWORD="stress secret"
recipient="recipient-$$@example.org"
bounded "velmora-cli signup" "$bin/velmora-cli" signup --user "$recipient" --first Rex --last Recipient

head -c 20000 /dev/urandom > "$work/sample.bin"
for i in $(seq 1 "$runs"); do
  user="user-$i-$$@example.org"
  bounded "velmora-cli signup (run $i)" "$bin/velmora-cli" signup --user "$user" --first Ann --last Lee
  cp "$work/sample.bin" "$home/sample-$i.bin"
  bounded "velmora-cli encrypt (run $i)" "$bin/velmora-cli" encrypt --user "$user" "$home/sample-$i.bin" --to "$recipient"
done
echo "velmora-cli: $runs runs of signup and encrypt, each exited"
