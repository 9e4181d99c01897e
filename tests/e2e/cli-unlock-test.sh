#!/usr/bin/env bash
# velmora-cli unlock: after one password, the commands that follow run without one until the
# agent expires or is locked; the agent answers only its own user (SO_PEERCRED) and leaves
# nothing behind.
set -euo pipefail
source_dir=${1:?source dir}; build_dir=${2:?build dir}
cli="$build_dir/bin/velmora-cli"

work=$(mktemp -d -t velmora-unlock.XXXXXX)
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" VELMORA_HOME="$work/home"
mkdir -p "$XDG_RUNTIME_DIR" "$VELMORA_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
socket="$XDG_RUNTIME_DIR/velmora/agent-$(id -u).sock"
cleanup() {
  "$cli" lock --user nobody@example.org >/dev/null 2>&1 || true
  stop_local_keyserver
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$source_dir/tests/e2e/local-keyserver.sh"
start_local_keyserver "$work" "$build_dir"

owner="owner-$$@example.org"
VELMORA_PASSWORD=owner-pw "$cli" signup --user "$owner" --first Olive --last Owner >/dev/null
head -c 50000 /dev/urandom > "$work/a.bin"
# Without a terminal (setsid) and without VELMORA_PASSWORD, only the agent can supply the keys.
no_password() { setsid -w env -u VELMORA_PASSWORD "$cli" "$@" < /dev/null; }

if no_password encrypt --user "$owner" "$work/a.bin" > /dev/null 2> "$work/locked.err"; then
  fail "a command ran without a password or an agent"
fi
grep -q "no password given" "$work/locked.err" || fail "$(cat "$work/locked.err")"

VELMORA_PASSWORD=owner-pw "$cli" unlock --user "$owner" --for 5s | grep -q "^Unlocked $owner" || fail "unlock"
[ "$(stat -c '%a %U' "$socket")" = "600 $(id -un)" ] || fail "socket $(stat -c '%a %U' "$socket")"
[ "$(stat -c %a "$(dirname "$socket")")" = 700 ] || fail "socket directory mode"
no_password encrypt --user "$owner" "$work/a.bin" > "$work/unlocked.out" 2>&1 || { cat "$work/unlocked.out"; fail "the unlocked keys were not used"; }
velm=$(sed -n 's/^Encrypted .* -> //p' "$work/unlocked.out")
rm "$work/a.bin"
no_password decrypt --user "$owner" "$velm" > /dev/null || fail "decrypt with the unlocked keys"
[ -s "$work/a.bin" ] || fail "nothing decrypted"

# Another user reaching the socket (its directory opened for the test) gets nothing.
if [ "$(id -u)" = 0 ] && runuser -u nobody -- true 2>/dev/null; then
  chmod 711 "$work" "$XDG_RUNTIME_DIR" "$(dirname "$socket")"; chmod 666 "$socket"
  answer=$(runuser -u nobody -- python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
try:
    s.sendall(("GET " + sys.argv[2] + "\n").encode()); s.settimeout(5)
    print(s.recv(4096).decode().strip() or "closed")
except OSError:
    print("closed")' "$socket" "$owner $VELMORA_API_URL" 2>&1) || true
  chmod 700 "$work" "$XDG_RUNTIME_DIR" "$(dirname "$socket")"; chmod 600 "$socket"
  # It connects (the socket is open to it now) and is turned away by the credentials check.
  [ "$answer" = closed ] || fail "another user's request: $answer"
  echo "another user's request: $answer"
fi

# Expiry: the agent ends by itself and removes its socket; commands ask again.
for _ in $(seq 1 150); do [ -e "$socket" ] || break; sleep 0.2; done
[ ! -e "$socket" ] || fail "the agent did not expire"
if no_password decrypt --user "$owner" "$velm" > /dev/null 2>&1; then fail "keys used after the expiry"; fi

# lock ends it at once.
VELMORA_PASSWORD=owner-pw "$cli" unlock --user "$owner" --for 15m > /dev/null || fail "second unlock"
"$cli" lock --user "$owner" | grep -q "^Locked" || fail "lock"
[ ! -e "$socket" ] || fail "lock left the socket"
if no_password decrypt --user "$owner" "$velm" > /dev/null 2>&1; then fail "keys used after lock"; fi
"$cli" lock --user "$owner" | grep -q "No keys were unlocked" || fail "second lock"
echo "unlock, expiry and lock behave"
