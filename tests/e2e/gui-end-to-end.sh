#!/usr/bin/env bash
# End to end through the real program under Xvfb: a first velmora signed in through its
# login dialog (typed with xdotool); a second "velmora --encrypt -f FILE" (a relative path) hands its command
# over and exits 0; the first encrypts, asks for recipients (typed into its dialog), queues
# and sends the grant; the owner's "velmora-cli serve" uploads the re-encryption key and the
# recipient's "velmora-cli decrypt" gives back identical bytes. Then a large encryption is
# killed with SIGKILL: the source is untouched, no ".velm" appears, and the next start takes
# over as the first instance.
set -euo pipefail
source_dir=${1:?source dir}; build_dir=${2:?build dir}
bin="$build_dir/bin"

work=$(mktemp -d -t velmora-gui-e2e.XXXXXX)
pids=()
# The programs run with VELMORA_HOME set, which gives them a command channel of their own,
# in the private runtime directory under $work that goes with it at the end.
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log; do echo "--- $f"; cat "$f"; done >&2; exit 1; }
wait_for() { # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $deadline ] || return 1; sleep 0.2; done
}

# Key server.
source "$source_dir/tests/e2e/local-keyserver.sh"
start_local_keyserver "$work" "$build_dir"
pids+=("$keyserver_pid")
wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$(keyserver_port "$work" api)" 2>/dev/null || fail "key server did not start"

# A private display and private user directories.
display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY="$display" QT_QPA_PLATFORM=xcb
wait_for 10 xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
owner_home="$work/owner"; recipient_home="$work/recipient"; mkdir -p "$owner_home" "$recipient_home"
# The program's assets next to the owner's data, as an installation provides them.
cp -r "$build_dir/share/velmora/." "$owner_home/"

owner="owner-$$@example.org"; recipient="recipient-$$@example.org"
VELMORA_HOME="$owner_home" VELMORA_PASSWORD=owner-pw "$bin/velmora-cli" signup --user "$owner" --first Olive --last Owner >/dev/null
VELMORA_HOME="$recipient_home" VELMORA_PASSWORD=recipient-pw "$bin/velmora-cli" signup --user "$recipient" --first Rex --last Recipient >/dev/null

# The first instance: sign in through the dialog.
export VELMORA_HOME="$owner_home"
"$bin/velmora" > "$work/first.log" 2>&1 &
first=$!; pids+=($first)
login=$(xdotool search --sync --onlyvisible --name '^Log In$' | head -1) || fail "no login dialog"
xdotool windowfocus --sync "$login"
xdotool type --delay 5 "$owner"; xdotool key Tab; xdotool type --delay 5 owner-pw; xdotool key Return
wait_for 30 bash -c "grep -q . /dev/null; xdotool search --onlyvisible --name '^Log In$' >/dev/null && exit 1 || exit 0" \
  || fail "the login dialog did not close"

# A second instance hands over an encryption and ends at once; the path is relative to its own
# directory, which the running instance does not share.
echo "the plan for next quarter" > "$owner_home/plan.txt"
start=$(date +%s%N)
(cd "$owner_home" && "$bin/velmora" --encrypt -f plan.txt) > "$work/second.log" 2>&1 || fail "second instance failed"
echo "second instance ended after $(( ($(date +%s%N) - start) / 1000000 )) ms"

dialog=$(xdotool search --sync --onlyvisible --name '^Access Settings' | head -1) || fail "no permissions dialog"
xdotool windowfocus --sync "$dialog"
xdotool type --delay 5 "$recipient"
xdotool key Tab Tab space
wait_for 30 bash -c "ls '$owner_home'/plan.txt.*.velm >/dev/null 2>&1" || fail "no encrypted file"
encrypted=$(ls "$owner_home"/plan.txt.*.velm)
wait_for 30 grep -q 'permissions 200' "$work/server.log" || fail "the grant was not sent"

# The owner's poller uploads the re-encryption key; the recipient decrypts.
VELMORA_PASSWORD=owner-pw "$bin/velmora-cli" serve --user "$owner" > "$work/serve.log" 2>&1 &
pids+=($!)
cp "$encrypted" "$recipient_home/"
decrypt() { VELMORA_HOME="$recipient_home" VELMORA_PASSWORD=recipient-pw "$bin/velmora-cli" decrypt --user "$recipient" "$recipient_home/$(basename "$encrypted")" >/dev/null 2>&1; }
wait_for 60 decrypt || fail "the recipient could not decrypt"
cmp "$owner_home/plan.txt" "$recipient_home/plan.txt" || fail "decrypted bytes differ"
echo "recipient's bytes are identical"

# SIGKILL in the middle of a large encryption.
head -c 3000000000 /dev/zero > "$owner_home/big.bin"
before=$(sha256sum < "$owner_home/big.bin")
# Through the file managers' launcher, with a relative path.
echo "a note" > "$owner_home/note.txt"
(cd "$owner_home" && "$bin/velmora-shell" bunch-encrpt big.bin note.txt) > "$work/third.log" 2>&1 || fail "velmora-shell failed"
# The encryption is under way once the first instance has the source open.
wait_for 30 bash -c "ls -l /proc/$first/fd 2>/dev/null | grep -q 'big\.bin\$'" || fail "the encryption did not start"
kill -9 "$first"
wait "$first" 2>/dev/null || true
[ "$(sha256sum < "$owner_home/big.bin")" = "$before" ] || fail "the source changed"
if ls "$owner_home"/big.bin.*.velm >/dev/null 2>&1; then fail "a .velm file appeared for a killed encryption"; fi
echo "killed encryption left the source intact and no .velm"

# The next start becomes the first instance.
"$bin/velmora" --verbose > "$work/next.log" 2>&1 &
pids+=($!)
xdotool search --sync --onlyvisible --name '^Log In$' >/dev/null || fail "the next start did not take over"
grep -q 'no process with pid' "$work/next.log" || fail "the stale registration was not noticed"
echo "the next start took over as the first instance"
