#!/usr/bin/env bash
# velmora-cli against a real key server that is stopped and started again: one kept session
# for many commands (counted in the server's API-key records), a session the server refuses
# replaced by a new sign-in, sign-out removing the local copy; offline encryption with the
# registration and grant queued, the owner decrypting offline, a wrong password refused
# offline, the queue delivered after the restart (serve waiting out a throttled sign-in) and
# the recipient decrypting identical bytes; the kept material unreadable as another user;
# Ctrl-C leaving no partial output.
set -euo pipefail
source_dir=${1:?source dir}; build_dir=${2:?build dir}
cli="$build_dir/bin/velmora-cli"

work=$(mktemp -d -t velmora-offline.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  stop_local_keyserver
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/server.log" ] && tail -20 "$work/server.log" >&2; exit 1; }

source "$source_dir/tests/e2e/local-keyserver.sh"
start_local_keyserver "$work" "$build_dir"
restart_keyserver() { restart_local_keyserver "$work" "$build_dir" || fail "the key server did not start again"; }
# The API-key records of an account: "count hash-of-the-newest".
login_records() {
  local hex='hex(key_hash)'
  [[ "$keyserver_database" == postgresql://* ]] && hex="encode(key_hash, 'hex')"
  keyserver_query "SELECT count(*) || ' ' || coalesce(max($hex), '-') FROM api_keys WHERE user_id IN
       (SELECT id FROM users WHERE email = '$1')"
}

export XDG_CONFIG_HOME="$work/config"
owner="owner-$$@example.org"; recipient="recipient-$$@example.org"
owner_home="$work/owner"; recipient_home="$work/recipient"; other_device="$work/laptop"
mkdir -p "$owner_home" "$recipient_home" "$other_device" "$work/files"
as_owner() { VELMORA_HOME="$owner_home" VELMORA_PASSWORD=owner-pw "$cli" "$@"; }
as_recipient() { VELMORA_HOME="$recipient_home" VELMORA_PASSWORD=recipient-pw "$cli" "$@"; }
as_owner signup --user "$owner" --first Olive --last Owner >/dev/null
as_recipient signup --user "$recipient" --first Rex --last Recipient >/dev/null

# --- one session for twenty commands -------------------------------------------------------
head -c 100000 /dev/urandom > "$work/files/plain.bin"
# "Encrypted FILE -> FILE.<id>.velm": the encrypted file's path.
encrypted_of() { sed -n 's/^Encrypted .* -> //p'; }
plain_velm=$(as_owner encrypt --user "$owner" "$work/files/plain.bin" | encrypted_of)
first=$(login_records "$owner")
[ "${first%% *}" = 1 ] || fail "after the first command: $first API keys, expected 1"
for i in $(seq 2 20); do
  if [ $((i % 2)) = 0 ]; then
    rm -f "$work/files/plain.bin"; as_owner decrypt --user "$owner" "$plain_velm" >/dev/null
  else
    rm -f "$plain_velm"; plain_velm=$(as_owner encrypt --user "$owner" "$work/files/plain.bin" | encrypted_of)
  fi
done
[ "$(login_records "$owner")" = "$first" ] || fail "twenty commands: $(login_records "$owner"), expected one log-in ($first)"
echo "twenty commands, one log-in: $first"

# Signed out on another device: the server refuses the kept key and the next command signs in.
VELMORA_HOME="$other_device" VELMORA_PASSWORD=owner-pw "$cli" signout --user "$owner" >/dev/null
[ "$(login_records "$owner")" = "0 -" ] || fail "signout left $(login_records "$owner")"
as_owner queue --user "$owner" >/dev/null
rm -f "$plain_velm"; plain_velm=$(as_owner encrypt --user "$owner" "$work/files/plain.bin" | encrypted_of)
second=$(login_records "$owner")
[ "${second%% *}" = 1 ] && [ "$second" != "$first" ] || fail "a refused session was not replaced: $second"

# signout ends the kept session on the server and forgets it here.
as_owner signout --user "$owner" | grep -q "is signed out" || fail "signout"
[ "$(login_records "$owner")" = "0 -" ] || fail "signout left $(login_records "$owner")"
if VELMORA_HOME="$owner_home" VELMORA_PASSWORD=wrong "$cli" signout --user "$owner" 2>/dev/null; then
  fail "a second signout found a session kept"
fi

# --- offline ---------------------------------------------------------------------------------
stop_local_keyserver
head -c 3000000 /dev/urandom > "$work/files/secret.bin"
cp "$work/files/secret.bin" "$work/secret.orig"
status=0
as_owner encrypt --user "$owner" --to "$recipient" "$work/files/secret.bin" > "$work/offline.out" 2> "$work/offline.err" || status=$?
[ "$status" = 3 ] || { cat "$work/offline.err"; fail "offline encrypt ended with $status, expected 3 (queued)"; }
grep -q "working offline" "$work/offline.err" || fail "no offline notice: $(cat "$work/offline.err")"
grep -q "kept in the queue" "$work/offline.err" || fail "no queue notice"
secret_velm=$(encrypted_of < "$work/offline.out")
[ -s "$secret_velm" ] || fail "no encrypted file offline"
as_owner queue --user "$owner" > "$work/queue.out"
grep -q "^  [0-9]*  Register secret.bin" "$work/queue.out" && grep -q "^  [0-9]*  Grant .* access to secret.bin" "$work/queue.out" \
  || fail "registration and grant not queued: $(cat "$work/queue.out")"

rm "$work/files/secret.bin"
if VELMORA_HOME="$owner_home" VELMORA_PASSWORD=not-the-password "$cli" decrypt --user "$owner" \
     "$secret_velm" 2> "$work/wrong.err"; then
  fail "a wrong password was accepted offline"
fi
grep -q "Wrong password" "$work/wrong.err" || fail "wrong password message: $(cat "$work/wrong.err")"
[ ! -e "$work/files/secret.bin" ] || fail "a wrong password wrote a file"
as_owner decrypt --user "$owner" "$secret_velm" >/dev/null 2>&1 || fail "the owner could not decrypt offline"
cmp -s "$work/files/secret.bin" "$work/secret.orig" || fail "offline decryption gave other bytes"

mkdir -p "$work/shared"; cp "$secret_velm" "$work/shared/"; shared_velm="$work/shared/${secret_velm##*/}"
if as_recipient decrypt --user "$recipient" "$shared_velm" 2> "$work/recipient.err"; then
  fail "the recipient decrypted without the server"
fi
grep -q "has not signed in on this computer before\|needs the key server" "$work/recipient.err" \
  || fail "recipient offline message: $(cat "$work/recipient.err")"

# The kept material: 0600, unreadable as another user, and a copy useless under another user's
# protection key.
[ "$(stat -c %a "$owner_home/accounts.dat")" = 600 ] || fail "accounts.dat mode $(stat -c %a "$owner_home/accounts.dat")"
if [ "$(id -u)" = 0 ] && runuser -u nobody -- true 2>/dev/null; then
  chmod 711 "$work" "$owner_home"
  if runuser -u nobody -- cat "$owner_home/accounts.dat" >/dev/null 2>&1; then fail "nobody read accounts.dat"; fi
  stolen=$(mktemp -d /tmp/velmora-stolen.XXXXXX); chmod 755 "$stolen"
  mkdir -p "$stolen/home" "$stolen/config" "$stolen/bin"; cp "$owner_home/accounts.dat" "$stolen/home/"; cp "$secret_velm" "$stolen/home/secret.velm"
  # The other user runs its own copy of the program: the build tree may sit where it cannot
  # reach (a clone under a 0700 directory).
  cp "$cli" "$stolen/bin/velmora-cli"
  chown -R nobody "$stolen"; chmod 644 "$stolen/home/accounts.dat"
  if runuser -u nobody -- env VELMORA_HOME="$stolen/home" XDG_CONFIG_HOME="$stolen/config" VELMORA_PASSWORD=owner-pw \
       "$stolen/bin/velmora-cli" decrypt --user "$owner" "$stolen/home/secret.velm" > "$work/stolen.out" 2>&1; then
    rm -rf "$stolen"; fail "another user opened the kept material"
  fi
  grep -q "has not signed in on this computer before" "$work/stolen.out" || { cat "$work/stolen.out"; rm -rf "$stolen"; fail "stolen copy"; }
  rm -rf "$stolen"; chmod 700 "$work" "$owner_home"
fi

# --- back online: the queue goes out, the recipient decrypts ------------------------------------
# The server comes back with a small per-account password budget (two failed checks, one token
# every ten seconds): two wrong passwords use it up, and serve, refused with 429 and
# Retry-After, waits and signs in instead of giving up.
ini="$work/server/keyserver.ini"
grep -q '^\[limits\]' "$ini" || printf '\n[limits]\n' >> "$ini"
sed -i '/^\[limits\]/a password_account_burst = 2\npassword_account_per_minute = 6' "$ini"
restart_keyserver
for _ in 1 2; do
  if VELMORA_HOME="$owner_home" VELMORA_PASSWORD=not-the-password "$cli" decrypt --user "$owner" \
       "$secret_velm" 2>> "$work/wrong-online.err"; then
    fail "a wrong password was accepted online"
  fi
done
VELMORA_HOME="$owner_home" VELMORA_PASSWORD=owner-pw "$cli" serve --user "$owner" > "$work/serve.log" 2>&1 &
pids+=($!)
decrypted=
for _ in $(seq 1 150); do
  if as_recipient decrypt --user "$recipient" "$shared_velm" > /dev/null 2>> "$work/recipient.err"; then
    decrypted=1; break
  fi
  sleep 0.4
done
[ -n "$decrypted" ] || { cat "$work/serve.log" "$work/recipient.err"; fail "the recipient could not decrypt after the restart"; }
cmp -s "$work/shared/secret.bin" "$work/secret.orig" || fail "the recipient's bytes differ"
as_owner queue --user "$owner" | grep -q "No requests are waiting" || fail "requests still queued"
grep -q "signing in again in" "$work/serve.log" || fail "serve was not throttled and did not wait: $(cat "$work/serve.log")"
echo "offline encryption delivered after the restart; the recipient's bytes are identical"

# --- Ctrl-C leaves no partial output -----------------------------------------------------------
head -c 1500M /dev/zero > "$work/files/big.bin"
# A background job of a script starts with SIGINT ignored; a terminal's Ctrl-C finds it at its
# default, as here.
VELMORA_HOME="$owner_home" VELMORA_PASSWORD=owner-pw python3 -c \
  'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])' \
  "$cli" encrypt --user "$owner" "$work/files/big.bin" > /dev/null 2> "$work/interrupt.err" &
encrypting=$!
shopt -s nullglob
caught=
for _ in $(seq 1 200000); do
  parts=("$work"/files/.big.bin.*.velm.part-*)
  if [ ${#parts[@]} -gt 0 ]; then kill -STOP "$encrypting"; caught=1; break; fi
  kill -0 "$encrypting" 2>/dev/null || break
done
if [ -n "$caught" ]; then
  kill -INT "$encrypting"; kill -CONT "$encrypting"
  status=0; wait "$encrypting" || status=$?
  [ "$status" = 130 ] || fail "interrupted encrypt ended with $status"
  grep -q "interrupted; no partial output is left" "$work/interrupt.err" || fail "no interruption message"
  parts=("$work"/files/.big.bin.*.velm.part-*)
  [ ${#parts[@]} = 0 ] || fail "partial output left: ${parts[*]}"
  velms=("$work"/files/big.bin.*.velm)
  [ ${#velms[@]} = 0 ] || fail "an interrupted encryption left ${velms[*]}"
  [ "$(stat -c %s "$work/files/big.bin")" = $((1500 * 1024 * 1024)) ] || fail "the source changed"
else
  wait "$encrypting" || true
  echo "the encryption finished before it could be interrupted; interruption not checked" >&2
  exit 1
fi
echo "Ctrl-C left no partial output"
