#!/usr/bin/env bash
# Programs that made HTTPS requests end when they are done: run many times in a row, each
# run must exit (and succeed) within a bound that only a hang reaches. Covers the test
# program whose exit once hung in cpprestsdk's exit-time clean-up, and velmora-cli's
# signup, encrypt (log-in, then the queued registration and grant) and serve (stopped with
# SIGTERM while it polls) against a real key server on loopback.
# Usage: exit-stress-test.sh SOURCE_DIR BUILD_DIR [RUNS]
set -euo pipefail
source_dir=${1:?source dir}; build_dir=${2:?build dir}
runs=${3:-${VELMORA_EXIT_STRESS_RUNS:-25}}
bound=30 # seconds per run; a hang, not slowness, is what reaches it
bin="$build_dir/bin"

source "$source_dir/tests/e2e/local-keyserver.sh"
work=$(mktemp -d -t velmora-exit-stress.XXXXXX)
serve_pid=
cleanup() {
  if [ -n "$serve_pid" ]; then kill -9 "$serve_pid" 2>/dev/null || true; wait "$serve_pid" 2>/dev/null || true; fi
  stop_local_keyserver
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/run.log" >&2 2>/dev/null || true; exit 1; }

# bounded NAME COMMAND...: runs the command; fails when it does not exit within the bound.
bounded() {
  local name=$1; shift
  local status=0
  timeout -k 5 "$bound" "$@" > "$work/run.log" 2>&1 || status=$?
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

  "$bin/velmora-cli" serve --user "$user" > "$work/serve.log" 2>&1 &
  serve_pid=$!
  deadline=$((SECONDS + bound))
  until grep -q "^Serving" "$work/serve.log"; do
    kill -0 "$serve_pid" 2>/dev/null || { cat "$work/serve.log" >&2; fail "velmora-cli serve ended early (run $i)"; }
    [ $SECONDS -lt $deadline ] || fail "velmora-cli serve did not start within $bound s (run $i)"
    sleep 0.1
  done
  kill -TERM "$serve_pid"
  deadline=$((SECONDS + bound))
  while kill -0 "$serve_pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { cat "$work/serve.log" >&2; fail "velmora-cli serve did not exit within $bound s of SIGTERM (run $i)"; }
    sleep 0.1
  done
  status=0; wait "$serve_pid" || status=$?
  serve_pid=
  [ "$status" -eq 0 ] || { cat "$work/serve.log" >&2; fail "velmora-cli serve ended with status $status (run $i)"; }
done
echo "velmora-cli: $runs runs of signup, encrypt and serve, each exited"
