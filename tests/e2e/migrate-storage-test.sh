#!/usr/bin/env bash
# "velmora-keyserver migrate-storage" as an operator runs it. A key server on SQLite gets real
# data through velmora-cli (accounts, a file granted to a user and to an address without an
# account, a re-encryption key, an opening, a revocation, a refused opening) and a password
# change over the API; stopped, its
# data is copied to PostgreSQL and from there to a new SQLite file, which must hold every row
# of every table byte for byte. The server then runs on the PostgreSQL copy: the revocation
# still holds, and a new grant opens the file. Then the command's refusals: each exits non-zero
# with a clear message and leaves both databases as they were.
# Usage: migrate-storage-test.sh SOURCE_DIR BUILD_DIR   (VELMORA_TEST_POSTGRES_FILE set)
set -euo pipefail
source_dir=${1:?source dir}; build_dir=${2:?build dir}
keyserver="$build_dir/bin/velmora-keyserver"
cli="$build_dir/bin/velmora-cli"

# The server starts on SQLite; the cluster is the destination.
cluster=$(cat "${VELMORA_TEST_POSTGRES_FILE:?the PostgreSQL test cluster is needed}")
unset VELMORA_TEST_POSTGRES_FILE
work=$(mktemp -d -t velmora-migrate.XXXXXX)
serve_pid=
source "$source_dir/tests/e2e/local-keyserver.sh"
stop_serve() {
  if [ -n "$serve_pid" ]; then kill "$serve_pid" 2>/dev/null || true; wait "$serve_pid" 2>/dev/null || true; fi
  serve_pid=
}
cleanup() { stop_serve; stop_local_keyserver; rm -rf "$work"; }
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  for f in "$work"/*.log; do echo "--- $f" >&2; tail -n 20 "$f" >&2; done
  exit 1
}

# --- A server on SQLite with data in it ---
start_local_keyserver "$work" "$build_dir"
# The configuration as it is now; waits until the API port answers.
run_keyserver() {
  "$keyserver" --config "$work/server/keyserver.ini" >> "$work/server.log" 2>&1 &
  keyserver_pid=$!
  local port
  port=$(keyserver_port "$work" api)
  for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0; sleep 0.1; done
  fail "the key server does not answer"
}
# A mail server that cannot be reached: the messages wait in the outbox.
stop_local_keyserver
printf '\n[mail]\nhost = 127.0.0.1\nport = 1\nsecurity = none\nfrom = velmora@example.org\n' >> "$work/server/keyserver.ini"
run_keyserver
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$work/owner" "$work/reader"
owner="owner-$$@example.org"; reader="reader-$$@example.org"; invited="invited-$$@example.org"
as() { local who=$1; shift; VELMORA_HOME="$work/$who" VELMORA_PASSWORD="secret of $who" "$cli" "$@"; }

as owner signup --user "$owner" --first Olive --last "O'Owner" >/dev/null
as reader signup --user "$reader" --first Rex --last Reader >/dev/null
head -c 100000 /dev/urandom > "$work/owner/plan.bin"
as owner encrypt --user "$owner" "$work/owner/plan.bin" --to "$reader,$invited" --message "für Rex" >/dev/null
velm=$(ls "$work/owner"/plan.bin.*.velm)
cp "$velm" "$work/reader/"
received="$work/reader/$(basename "$velm")"

VELMORA_HOME="$work/owner" VELMORA_PASSWORD="secret of owner" "$cli" serve --user "$owner" >> "$work/serve.log" 2>&1 &
serve_pid=$!
for _ in $(seq 1 300); do grep -q "circle of trust" "$work/serve.log" && break; sleep 0.1; done
grep -q "circle of trust" "$work/serve.log" || fail "no re-encryption key was uploaded"
as reader decrypt --user "$reader" "$received" >/dev/null || fail "the first decrypt"
rm "$work/reader/plan.bin"
as owner revoke --user "$owner" "$velm" --from "$reader" >/dev/null || fail "revoke"
if as reader decrypt --user "$reader" "$received" 2>/dev/null; then fail "a revoked recipient decrypted"; fi
# A password change (the desktop program's settings window) keeps the old keys in key_history.
python3 - "$VELMORA_API_URL" "$VELMORA_PORTAL_URL" "$SSL_CERT_FILE" "keeper-$$@example.org" <<'PY'
import base64, json, ssl, sys, urllib.request
api, portal, ca, email = sys.argv[1:]
context = ssl.create_default_context(cafile=ca)
def call(method, url, body, auth=None):
    request = urllib.request.Request(url, json.dumps(body).encode(), method=method,
                                     headers={"Content-Type": "application/json", **({"Authorization": auth} if auth else {})})
    with urllib.request.urlopen(request, context=context) as reply:
        return json.load(reply)
b64 = lambda n, c: base64.b64encode(c * n).decode()
call("POST", portal + "client/signup", {"first_name": "Kim", "last_name": "Keeper", "email": email,
     "password": "digest one", "salt": b64(32, b"1"), "seed": b64(64, b"2"), "master_key": b64(32, b"3")})
login = call("POST", api + "users/authenticate", {"username": email, "password": "digest one", "device": "test"})
call("PATCH", api + f"users/{login['user_id']}", {"password": "digest two", "current_password": "digest one",
     "seed": b64(64, b"4")}, f"ApiKey {email}:{login['api_key']}")
PY
stop_serve
stop_local_keyserver

original="$work/server/keyserver.db"
# Every row of every table of a SQLite file, one line per row, every column as bytes.
sqlite_rows() {
  python3 - "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
tables = [r[0] for r in db.execute(
    "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name")]
for t in tables:
    for row in db.execute(f'SELECT * FROM "{t}" ORDER BY 1'):
        print(t, [bytes(v) if isinstance(v, (bytes, memoryview)) else v for v in row])
PY
}
sqlite_count() { python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute(f"SELECT count(*) FROM {sys.argv[2]}").fetchone()[0])' "$1" "$2"; }
sqlite_rows "$original" > "$work/original.rows"
# What the scenario must have written.
for table in users api_keys key_history files permissions contacts notifications invitations mail_outbox access_log; do
  (( $(sqlite_count "$original" "$table") > 0 )) || fail "the scenario left $table empty"
done

# --- SQLite -> PostgreSQL -> SQLite ---
schema="migrate_$$"
psql -q "$cluster" -c "CREATE SCHEMA $schema"
cleanup() { stop_serve; stop_local_keyserver; PGOPTIONS=--client-min-messages=warning psql -q "$cluster" -c "DROP SCHEMA IF EXISTS $schema CASCADE" || true; rm -rf "$work"; }
postgres="$cluster?options=-csearch_path%3D$schema"
pg_count() { psql -tA "$postgres" -c "SELECT count(*) FROM $1"; }

"$keyserver" migrate-storage "sqlite:$original" "$postgres" > "$work/to-postgres.out" 2> "$work/to-postgres.log" ||
  fail "migrate-storage to PostgreSQL"
grep -q "the row counts of both databases agree" "$work/to-postgres.out" || fail "no count check reported"
tables=$(sed -n 's/^\([a-z_]*\): [0-9]* rows$/\1/p' "$work/to-postgres.out")
[ "$(wc -w <<<"$tables")" -ge 11 ] || { cat "$work/to-postgres.out"; fail "not every table was reported"; }
for table in $tables; do
  expected=$(sqlite_count "$original" "$table")
  grep -qx "$table: $expected rows" "$work/to-postgres.out" || fail "reported count of $table"
  [ "$(pg_count "$table")" = "$expected" ] || fail "PostgreSQL holds $(pg_count "$table") rows of $table, not $expected"
done

"$keyserver" migrate-storage "$postgres" "sqlite:$work/back.db" > "$work/back.out" 2> "$work/back.log" ||
  fail "migrate-storage back to SQLite"
sqlite_rows "$work/back.db" > "$work/back.rows"
diff "$work/original.rows" "$work/back.rows" > "$work/rows.diff" || { cat "$work/rows.diff"; fail "rows changed on the way"; }

# --- The server on the PostgreSQL copy ---
sed -i "s|^url = sqlite:keyserver.db|url = $postgres|" "$work/server/keyserver.ini"
grep -q "^url = postgresql://" "$work/server/keyserver.ini" || fail "storage not switched"
run_keyserver
if as reader decrypt --user "$reader" "$received" 2> "$work/denied.err"; then fail "the revocation was lost"; fi
grep -q "Access to this file was revoked by its owner" "$work/denied.err" || fail "revocation text: $(cat "$work/denied.err")"
as owner grant --user "$owner" "$velm" --to "$reader" >/dev/null || fail "grant on the copy"
as reader decrypt --user "$reader" "$received" >/dev/null || fail "decrypt on the copy"
cmp -s "$work/owner/plan.bin" "$work/reader/plan.bin" || fail "decrypted bytes differ on the copy"
as owner access --user "$owner" "$velm" --json > "$work/access.json"
python3 - "$work/access.json" "$reader" <<'PY'
import json, sys
report = json.load(open(sys.argv[1])); reader = sys.argv[2]
outcomes = [(a["email"], a["outcome"]) for a in report["access_log"]]
# Latest first: the opening on the copy; the refusal there counted with the one made on
# SQLite just before it (one requester repeating one outcome is one entry); the first opening.
assert outcomes == [(reader, "opened"), (reader, "revoked"), (reader, "opened")], outcomes
PY
stop_local_keyserver

# --- Refusals: non-zero, a clear message, nothing changed ---
users_before=$(pg_count users)
md5_before=$(md5sum < "$original")
refuse() { # STATUS TEXT ARGS...
  local status=$1 text=$2; shift 2
  local got=0
  "$keyserver" migrate-storage "$@" > "$work/refused.out" 2> "$work/refused.err" || got=$?
  [ "$got" = "$status" ] || fail "migrate-storage $* ended with $got, not $status: $(cat "$work/refused.err")"
  grep -qF "$text" "$work/refused.err" || fail "migrate-storage $*: no \"$text\" in: $(cat "$work/refused.err")"
}
refuse 2 "needs a source and a destination" "sqlite:$original"
refuse 1 "the source database $work/missing.db does not exist" "sqlite:$work/missing.db" "sqlite:$work/new.db"
[ ! -e "$work/missing.db" ] && [ ! -e "$work/new.db" ] || fail "a refused copy created a database file"
refuse 1 'scheme "mysql" is not supported' "mysql://velmora:hunter2@127.0.0.1/velmora" "sqlite:$work/new.db"
grep -q hunter2 "$work/refused.err" && fail "the password of a URL was printed"
refuse 1 "cannot connect to PostgreSQL" "sqlite:$original" "postgresql://postgres@127.0.0.1:1/velmora"
refuse 1 "cannot connect to PostgreSQL" "postgresql://postgres@127.0.0.1:1/velmora" "sqlite:$work/new.db"
refuse 1 "the destination already holds data" "sqlite:$original" "$postgres"
refuse 1 "the destination already holds data" "$postgres" "sqlite:$original"
refuse 1 "the same database" "sqlite:$original" "sqlite:$work/server/../server/keyserver.db"
refuse 1 "cannot open database" "sqlite:$original" "sqlite:$work/no/such/dir/copy.db"
[ ! -e "$work/new.db" ] || fail "a refused copy created a database file"
[ "$(pg_count users)" = "$users_before" ] || fail "a refused copy changed PostgreSQL"
[ "$(md5sum < "$original")" = "$md5_before" ] || fail "a refused copy changed the SQLite file"
echo "migrate-storage: SQLite -> PostgreSQL -> SQLite kept every row; refusals are clear"
