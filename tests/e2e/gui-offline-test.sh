#!/usr/bin/env bash
# Velmora under Xvfb with the key server down: the login (typed with xdotool) signs in from
# the key material kept by an earlier online sign-in, the window says "offline", a second
# instance's encryption is done and its registration queued; once the server starts again
# Velmora goes online by itself and the queued registration reaches the server.
set -euo pipefail
source_dir=${1:?source dir}; build_dir=${2:?build dir}
bin="$build_dir/bin"

work=$(mktemp -d -t velmora-gui-offline.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  stop_local_keyserver
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do echo "--- $f"; tail -20 "$f"; done >&2; exit 1; }
wait_for() { # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.2; done
}

source "$source_dir/tests/e2e/local-keyserver.sh"
start_local_keyserver "$work" "$build_dir"

display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY="$display" QT_QPA_PLATFORM=xcb
wait_for 10 xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" VELMORA_HOME="$work/owner"
mkdir -p "$XDG_RUNTIME_DIR" "$VELMORA_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
cp -r "$build_dir/share/velmora/." "$VELMORA_HOME/"

# An online sign-in on this computer keeps the key material (velmora-cli and Velmora share it).
owner="owner-$$@example.org"
VELMORA_PASSWORD=owner-pw "$bin/velmora-cli" signup --user "$owner" --first Olive --last Owner >/dev/null
echo first > "$work/first.txt"
VELMORA_PASSWORD=owner-pw "$bin/velmora-cli" encrypt --user "$owner" "$work/first.txt" >/dev/null
stop_local_keyserver

"$bin/velmora" > "$work/velmora.log" 2>&1 &
pids+=($!)
login=$(xdotool search --sync --onlyvisible --name '^Log In$' | head -1) || fail "no login dialog"
xdotool windowfocus --sync "$login"
xdotool type --delay 5 "$owner"; xdotool key Tab; xdotool type --delay 5 owner-pw; xdotool key Return
# Xvfb has no notification area: the status window stands in for the tray and carries the state.
wait_for 60 xdotool search --onlyvisible --name '^Velmora \(offline\)$' >/dev/null || fail "not signed in offline"
echo "signed in offline"

echo "the plan for next quarter" > "$VELMORA_HOME/plan.txt"
"$bin/velmora" --encrypt -f "$VELMORA_HOME/plan.txt" > "$work/second.log" 2>&1 || fail "second instance failed"
wait_for 30 bash -c "ls '$VELMORA_HOME'/plan.txt.*.velm >/dev/null 2>&1" || fail "no encrypted file offline"
# The recipients dialog that follows is closed without recipients.
if dialog=$(xdotool search --sync --onlyvisible --name '^Access Settings' | head -1); then
  xdotool windowclose "$dialog" 2>/dev/null || xdotool key --window "$dialog" Escape
fi
queued=$(VELMORA_PASSWORD=owner-pw "$bin/velmora-cli" queue --user "$owner")
grep -q "Register .* with the key server (queued " <<<"$queued" || fail "the registration was not queued: $queued"
echo "encrypted offline, registration queued"

# The server comes back on the same address: Velmora goes online and sends the queue.
registered_before=$(grep -c 'POST /files 201' "$work/server.log" || true)
"$bin/velmora-keyserver" --config "$work/server/keyserver.ini" >> "$work/server.log" 2>&1 &
keyserver_pid=$!
wait_for 60 xdotool search --onlyvisible --name '^Velmora$' >/dev/null || fail "did not go online"
wait_for 60 bash -c "[ \$(grep -c 'POST /files 201' '$work/server.log') -gt $registered_before ]" \
  || fail "the queued registration was not sent"
wait_for 30 bash -c "VELMORA_PASSWORD=owner-pw '$bin/velmora-cli' queue --user '$owner' | grep -q 'No requests are waiting'" \
  || fail "requests still queued"
echo "online again, queue delivered"
