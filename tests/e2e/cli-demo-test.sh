#!/usr/bin/env bash
# End to end with real processes: a key server made by "init" on free ports, then the
# narrated demo (two accounts, encrypt and grant, the owner's serve, the recipient's
# decrypt) through velmora-cli. Passes when the recipient's bytes equal the owner's, no
# program the demo started outlives it, and a serve whose server goes away stops by itself.
set -euo pipefail
source_dir=${1:?source dir}; build_dir=${2:?build dir}

work=$(mktemp -d -t velmora-e2e.XXXXXX)
serve_pid=
source "$source_dir/tests/e2e/local-keyserver.sh"
cleanup() {
  if [ -n "$serve_pid" ]; then kill "$serve_pid" 2>/dev/null || true; wait "$serve_pid" 2>/dev/null || true; fi
  stop_local_keyserver
  rm -rf "$work"
}
trap cleanup EXIT

start_local_keyserver "$work" "$build_dir"

# Processes started under a directory: those whose environment names it.
processes_under() {
  local dir=$1 pid
  for pid in /proc/[0-9]*; do
    { tr '\0' '\n' < "$pid/environ"; } 2>/dev/null | grep -q "^VELMORA_HOME=$dir/" && echo "${pid#/proc/}"
  done
  return 0
}

mkdir -p "$work/tmp"
output=$(TMPDIR="$work/tmp" "$source_dir/scripts/demo" "$build_dir" 2>&1) || { echo "$output"; cat "$work/server.log"; exit 1; }
echo "$output"
grep -q "The bytes are identical" <<<"$output"
left=$(processes_under "$work/tmp")
if [ -n "$left" ]; then
  echo "The demo left programs running:" >&2; ps -o pid,args -p $left >&2; exit 1
fi

# serve gives up, with a clear message, once its server has been gone for the set time.
cli="$build_dir/bin/velmora-cli"
export VELMORA_HOME="$work/lone" VELMORA_PASSWORD="lone secret" XDG_CONFIG_HOME="$work/config"
mkdir -p "$VELMORA_HOME"
"$cli" signup --user "lone-$$@example.org" --first Lone --last User >/dev/null
"$cli" serve --user "lone-$$@example.org" --give-up-after 1 > "$work/serve.log" 2>&1 &
serve_pid=$!
until grep -q "^Serving" "$work/serve.log"; do
  kill -0 "$serve_pid" 2>/dev/null || { cat "$work/serve.log"; exit 1; }
  sleep 0.1
done
stop_local_keyserver
status=0; wait "$serve_pid" || status=$?; serve_pid=
cat "$work/serve.log"
[ "$status" = 4 ] || { echo "serve ended with status $status, expected 4" >&2; exit 1; }
grep -q "has not answered for 1 seconds; stopping" "$work/serve.log"

# contacts lists the pinned keys (none for this account) and accepts only a waiting change.
"$cli" contacts --user "lone-$$@example.org" | grep -q "No contact keys are pinned yet."
if "$cli" contacts --user "lone-$$@example.org" --accept nobody@example.org 2> "$work/accept.err"; then
  echo "contacts --accept succeeded without a changed key" >&2; exit 1
fi
grep -q "no changed key waits for nobody@example.org" "$work/accept.err"
