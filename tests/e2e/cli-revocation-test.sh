#!/usr/bin/env bash
# Revocation end to end with real processes and a real key server on loopback: the owner
# grants, the recipient decrypts, the owner revokes with velmora-cli, the recipient's next
# decrypt fails with the revocation text and writes nothing, a new grant restores access, the
# access log lists exactly those attempts to the owner alone, an expired grant is refused, and
# a revocation made while the key server is away is queued and sent once it is back.
set -euo pipefail
source_dir=${1:?source dir}; build_dir=${2:?build dir}
cli="$build_dir/bin/velmora-cli"

work=$(mktemp -d -t velmora-revoke.XXXXXX)
serve_pid=
source "$source_dir/tests/e2e/local-keyserver.sh"
stop_serve() {
  if [ -n "$serve_pid" ]; then kill "$serve_pid" 2>/dev/null || true; wait "$serve_pid" 2>/dev/null || true; fi
  serve_pid=
}
cleanup() { stop_serve; stop_local_keyserver; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

start_local_keyserver "$work" "$build_dir"
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$work/owner" "$work/reader" "$work/other"
owner="owner-$$@example.org"; reader="reader-$$@example.org"; other="other-$$@example.org"
as() { local who=$1; shift; VELMORA_HOME="$work/$who" VELMORA_PASSWORD="secret of $who" "$cli" "$@"; }
start_serve() {
  VELMORA_HOME="$work/owner" VELMORA_PASSWORD="secret of owner" "$cli" serve --user "$owner" >> "$work/serve.log" 2>&1 &
  serve_pid=$!
}

as owner signup --user "$owner" --first Olive --last Owner >/dev/null
as reader signup --user "$reader" --first Rex --last Reader >/dev/null
as other signup --user "$other" --first Otto --last Other >/dev/null

head -c 300000 /dev/urandom > "$work/owner/plan.bin"
as owner encrypt --user "$owner" "$work/owner/plan.bin" --to "$reader" >/dev/null
velm=$(ls "$work/owner"/plan.bin.*.velm)
cp "$velm" "$work/reader/"
received="$work/reader/$(basename "$velm")"
plain="$work/reader/plan.bin"

# The owner's serve uploads the re-encryption key; the reader decrypts once it is there.
start_serve
for _ in $(seq 1 300); do grep -q "circle of trust" "$work/serve.log" && break; sleep 0.1; done
grep -q "circle of trust" "$work/serve.log" || { cat "$work/serve.log"; fail "no re-encryption key was uploaded"; }
as reader decrypt --user "$reader" "$received" >/dev/null || fail "the first decrypt"
cmp -s "$work/owner/plan.bin" "$plain" || fail "decrypted bytes differ"
rm "$plain"

# Revoked: the next decrypt fails with the server's text and leaves nothing behind.
as owner revoke --user "$owner" "$velm" --from "$reader" > "$work/revoke.out" || { cat "$work/revoke.out"; fail "revoke"; }
grep -q "a copy they already decrypted stays with them" "$work/revoke.out"
before=$(ls -A "$work/reader" | sort)
if as reader decrypt --user "$reader" "$received" 2> "$work/denied.err"; then fail "a revoked recipient decrypted"; fi
grep -q "Access to this file was revoked by its owner" "$work/denied.err" || { cat "$work/denied.err"; fail "revocation text"; }
[ "$(ls -A "$work/reader" | sort)" = "$before" ] || { ls -la "$work/reader"; fail "a refused decrypt left files"; }

# Granted again: decrypting works again without a new key.
as owner grant --user "$owner" "$velm" --to "$reader" >/dev/null
as reader decrypt --user "$reader" "$received" >/dev/null || fail "decrypt after the new grant"
cmp -s "$work/owner/plan.bin" "$plain" || fail "bytes after the new grant"
rm "$plain"

# The owner's access list: the grantee with its last opening, then exactly those attempts.
as owner access --user "$owner" "$velm" --json > "$work/access.json"
python3 - "$work/access.json" "$reader" <<'PY'
import json, sys
report = json.load(open(sys.argv[1])); reader = sys.argv[2]
assert [g["email"] for g in report["grantees"]] == [reader], report
assert report["grantees"][0]["last_opened"], report
outcomes = [(a["email"], a["outcome"]) for a in report["access_log"]]
assert outcomes == [(reader, "opened"), (reader, "revoked"), (reader, "opened")], outcomes
assert report["access_log_total"] == 3, report
PY
as owner access --user "$owner" "$velm" > "$work/access.txt"
grep -q "^  $reader  granted .*last opened 20" "$work/access.txt" || { cat "$work/access.txt"; fail "access text"; }
grep -q "revoked$" "$work/access.txt"
# Nobody else reads it: the programs refuse, and the server answers others 403/404.
for who in reader other; do
  if as "$who" access --user "$(eval echo \$$who)" "$velm" 2> "$work/$who.err"; then fail "$who read the access list"; fi
done
grep -q "only the owner of the file" "$work/other.err"

# A grant by someone who does not own the file is refused at once, and nothing is queued.
status=0
as reader grant --user "$reader" "$received" --to "$owner" > /dev/null 2> "$work/notowner.err" || status=$?
[ "$status" = 1 ] || { cat "$work/notowner.err"; fail "a grant by a non-owner ended with status $status, not 1"; }
grep -q "only the owner of the file" "$work/notowner.err" || { cat "$work/notowner.err"; fail "no reason given"; }
as reader queue --user "$reader" | grep -q "No requests are waiting" || fail "a non-owner's grant was queued"

# A grant with an expiry works until it passes, then is refused and logged.
if as owner grant --user "$owner" "$velm" --to "$reader" --until 2001-01-01 2> "$work/past.err"; then
  fail "a grant until a past date was accepted"
fi
grep -q "lies in the past" "$work/past.err"
until_epoch=$(( $(date +%s) + 10 ))
until_time=$(date -u -d "@$until_epoch" +%Y-%m-%dT%H:%M:%SZ)
as owner grant --user "$owner" "$velm" --to "$reader" --until "$until_time" > "$work/until.out"
grep -q "until $until_time" "$work/until.out" || { cat "$work/until.out"; fail "grant --until"; }
as owner access --user "$owner" "$velm" > "$work/until-access.txt"
grep -q "expires $until_time" "$work/until-access.txt" || { cat "$work/until-access.txt"; fail "expiry listed"; }
while [ "$(date +%s)" -le "$until_epoch" ]; do sleep 0.5; done
if as reader decrypt --user "$reader" "$received" 2> "$work/expired.err"; then fail "an expired grant opened the file"; fi
grep -q "Your access to this file has expired" "$work/expired.err" || { cat "$work/expired.err"; fail "expiry text"; }
as owner access --user "$owner" "$velm" --json > "$work/expired.json"
python3 -c '
import json, sys; r = json.load(open(sys.argv[1]))
assert r["access_log"][0]["outcome"] == "expired", r
assert r["grantees"][0]["expired"] is True, r' "$work/expired.json"

# Offline: the revocation waits in the queue (status 3) and goes out with the owner's next
# session once the server is back.
as owner grant --user "$owner" "$velm" --to "$reader" >/dev/null
as reader decrypt --user "$reader" "$received" >/dev/null || fail "decrypt before the offline revocation"
rm "$plain"
stop_serve
kill "$keyserver_pid"; wait "$keyserver_pid" 2>/dev/null || true; keyserver_pid=
status=0
as owner revoke --user "$owner" "$velm" --from "$reader" > "$work/offline.out" 2>&1 || status=$?
[ "$status" = 3 ] || { cat "$work/offline.out"; fail "an offline revoke ended with status $status, not 3"; }
as owner queue --user "$owner" > "$work/queue.txt"
grep -q "Revoke the access of $reader to" "$work/queue.txt" || { cat "$work/queue.txt"; fail "the revocation is not queued"; }
restart_local_keyserver "$work" "$build_dir" || fail "the key server did not start again"
start_serve
for _ in $(seq 1 300); do
  as owner queue --user "$owner" > "$work/queue.txt"
  grep -q "No requests are waiting" "$work/queue.txt" && break
  sleep 0.2
done
grep -q "No requests are waiting" "$work/queue.txt" || { cat "$work/queue.txt"; fail "the queued revocation was not sent"; }
if as reader decrypt --user "$reader" "$received" 2> "$work/denied2.err"; then fail "decrypted after the queued revocation"; fi
grep -q "Access to this file was revoked by its owner" "$work/denied2.err" || { cat "$work/denied2.err"; fail "text after the queued revocation"; }
# A contact whose public key the server changes gets no re-encryption key from serve, which
# says which contact it is and how to accept the new key.
head -c 1000 /dev/urandom > "$work/owner/memo.bin"
as owner encrypt --user "$owner" "$work/owner/memo.bin" --to "$other" >/dev/null
for _ in $(seq 1 300); do grep -q "($other) was added to your circle of trust" "$work/serve.log" && break; sleep 0.1; done
grep -q "($other) was added to your circle of trust" "$work/serve.log" || { cat "$work/serve.log"; fail "no key for $other"; }
new_key=$(python3 -c 'import secrets; print(secrets.token_hex(64))' | "$build_dir/bin/velmora-tool" pubkey)
python3 - "$VELMORA_API_URL" "$other" "secret of other" "$new_key" <<'PY'
import base64, hashlib, json, os, ssl, sys, urllib.request
api, email, password, key = sys.argv[1:5]
value = base64.b64encode(hashlib.pbkdf2_hmac("sha256", password.encode(), email.encode(), 50000)).decode()
context = ssl.create_default_context(cafile=os.environ["SSL_CERT_FILE"])
def call(method, url, body, headers=None):
    request = urllib.request.Request(url, data=json.dumps(body).encode(), method=method,
                                     headers={"Content-Type": "application/json", **(headers or {})})
    return json.load(urllib.request.urlopen(request, context=context))
session = call("POST", api + "users/authenticate", {"username": email, "password": value})
call("PATCH", "%susers/%d" % (api, session["user_id"]), {"main_public_key": key, "current_password": value},
     {"Authorization": "ApiKey %s:%s" % (email, session["api_key"])})
PY
for _ in $(seq 1 300); do grep -q "new public key for $other" "$work/serve.log" && break; sleep 0.1; done
grep -q "new public key for $other .*velmora-cli contacts --user $owner --accept $other" "$work/serve.log" ||
  { cat "$work/serve.log"; fail "serve did not name the changed contact and how to accept it"; }

echo "Revocation end to end: all checks passed"
