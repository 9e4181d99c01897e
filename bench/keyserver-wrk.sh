#!/usr/bin/env bash
# HTTPS load on a local key server (127.0.0.1 only), as ratios measured in the same run on
# the same cores (the machine may be shared, so absolute figures move between runs):
#   - re-encryption requests/s over keep-alive, against cores x the single-thread
#     BM_ReEncrypt rate of velmora-bench (goal >= 0.85);
#   - the p50 of an idle user's notifications poll;
#   - the p50 of app/versions while 8 connections flood users/authenticate with wrong
#     passwords, against its idle p50 (goal <= 2). The password buckets are opened wide for
#     this run, so the flood acts like one from many addresses and only the cap on checks
#     running at once protects the other routes.
#
#   bench/keyserver-wrk.sh [BUILD_DIR] [SECONDS]
#   bench/keyserver-wrk.sh --engines [BUILD_DIR] [SECONDS]
#
# Starts a server from "velmora-keyserver init" in a temporary directory, seeds an owner and
# a recipient with a shared file and a re-encryption key through HTTPS (reference vectors of
# tests/data), runs wrk against it, then stops the server and removes the directory.
#
# --engines (as root: it starts a private PostgreSQL cluster with tests/support/postgres-cluster)
# measures the deployments of keyserver/README.md instead, each behind HAProxy with the sample
# packaging/server/haproxy.cfg: one instance on SQLite, one on PostgreSQL, two on one
# PostgreSQL. For each: re-encryption requests/s as a ratio to cores x the single-thread
# BM_ReEncrypt rate of the same run, and the p50 of an idle notifications poll.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
engines=
if [[ "${1:-}" == --engines ]]; then
  engines=1
  shift
fi
build=${1:-"$root/build"}
seconds=${2:-10}
server="$build/bin/velmora-keyserver"
bench="$build/bin/velmora-bench"
[[ -x "$server" ]] || { echo "build velmora-keyserver first ($server)" >&2; exit 1; }
[[ -x "$bench" ]] || { echo "build velmora-bench first ($bench)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

work=$(mktemp -d -t velmora-wrk.XXXXXX)
pids=()
cluster_file=
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [[ -n "$cluster_file" ]] && "$root/tests/support/postgres-cluster" stop "$cluster_file"
  rm -rf "$work"
}
trap cleanup EXIT

# start_server NAME [STORAGE_URL]: a server from init under $work/NAME with the password
# buckets opened wide (and another storage when given); its pid in server_pid.
start_server() {
  local name=$1 storage=${2:-}
  "$server" init "$work/$name" >/dev/null
  printf '\n[limits]\npassword_address_burst = 1000000\npassword_address_per_minute = 1000000\npassword_account_burst = 1000000\npassword_account_per_minute = 1000000\n' \
    >>"$work/$name/keyserver.ini"
  if [[ -n "$storage" ]]; then
    sed -i "s|^url = sqlite:keyserver.db|url = $storage|" "$work/$name/keyserver.ini"
  fi
  # Behind the sample HAProxy, which sends the PROXY protocol, the balancer is trusted; a
  # server reached directly must not trust it (a trusted address has to send the header).
  if [[ -n "${behind_proxy:-}" ]]; then
    printf '\n[proxy]\ntrusted = 127.0.0.1\n' >>"$work/$name/keyserver.ini"
  fi
  # Every instance presents the first one's certificate: clients trust whichever answers.
  if [[ "$name" != srv ]]; then
    cp "$work/srv/server.pem" "$work/srv/server.key" "$work/$name/"
  fi
  "$server" --config "$work/$name/keyserver.ini" >"$work/$name.log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
}
listen_of() { awk -v s="[$2]" '$0==s{f=1;next} /^\[/{f=0} f&&/^listen/{print $3; exit}' "$work/$1/keyserver.ini"; }

# seed API_URL PORTAL_URL DIR: the two users, the shared file and the re-encryption key; wrk's
# scripts and URLs into DIR.
seed() {
python3 - "$1" "$2" "$work/srv/ca.pem" "$3" "$root/tests/data/pre-vectors.json" <<'PY'
import base64, hashlib, json, ssl, sys, time, urllib.error, urllib.request
api, portal, ca, work, vectors_path = sys.argv[1:]
assert api.startswith("https://127.0.0.1:")
ctx = ssl.create_default_context(cafile=ca)
v = json.load(open(vectors_path))
b64 = lambda h: base64.b64encode(bytes.fromhex(h)).decode()

def call(method, url, body=None, auth=None):
    req = urllib.request.Request(url, method=method, data=None if body is None else json.dumps(body).encode())
    req.add_header("Content-Type", "application/json")
    if auth:
        req.add_header("Authorization", auth)
    try:
        with urllib.request.urlopen(req, context=ctx) as r:
            return r.status, json.loads(r.read())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read())

for _ in range(100):
    try:
        call("GET", api + "app/versions"); break
    except Exception:
        time.sleep(0.1)

users = {}
for name, key in (("owner", v["seeds"][0]["public_key"]), ("recipient", v["seeds"][1]["public_key"])):
    email = f"{name}@example.org"
    call("POST", portal + "client/signup", {"first_name": name, "last_name": "Bench", "email": email,
         "password": "pw-" + name, "main_public_key": b64(key)})
    status, r = call("POST", api + "users/authenticate", {"username": email, "password": "pw-" + name})
    assert status == 200, r
    users[name] = (r["user_id"], f"ApiKey {email}:{r['api_key']}")

capsule = b64(v["scenario"]["capsule"])
guid = "AAECAwQFBgcI"
key_hash = base64.b64encode(hashlib.sha256(capsule.encode()).digest()).decode()
owner_id, owner_auth = users["owner"]
assert call("POST", api + "files", {"name": "bench.velm", "path": "/", "GUID": guid,
            "encrypted_file_key_hash": key_hash, "digest": "invalid digest"}, owner_auth)[1]["status"] == "ok"
assert call("POST", api + f"files/{guid}/permissions", {"invitee_emails": "recipient@example.org"},
            owner_auth)[1]["status"] == "ok"
_, n = call("GET", api + f"users/{owner_id}/notifications?is_done=False", auth=owner_auth)
note = n["objects"][0]
status, _ = call("PATCH", api + f"users/{owner_id}/contacts/{note['memo']['contact_id']}",
                 {"proxy_key": b64(v["scenario"]["rk"])}, owner_auth)
assert status == 202
call("PATCH", api + note["resource_uri"], {"is_done": True}, owner_auth)
recipient_id, recipient_auth = users["recipient"]
status, r = call("POST", api + "re_encrypt", {"GUID": guid, "header": capsule}, recipient_auth)
assert status == 200 and base64.b64decode(r["header"]) == bytes.fromhex(v["scenario"]["re_encrypted_capsule"]), r

lua = lambda s: s.replace("\\", "\\\\").replace('"', '\\"')
with open(f"{work}/reencrypt.lua", "w") as f:
    f.write('wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\n')
    f.write(f'wrk.headers["Authorization"] = "{lua(recipient_auth)}"\n')
    f.write(f'wrk.body = "{lua(json.dumps({"GUID": guid, "header": capsule}))}"\n')
    f.write('done = function(summary, latency, requests)\n'
            '  io.write(string.format("non-2xx or errors: %d\\n", summary.errors.status + summary.errors.connect'
            ' + summary.errors.read + summary.errors.write + summary.errors.timeout))\nend\n')
with open(f"{work}/poll.lua", "w") as f:
    f.write(f'wrk.headers["Authorization"] = "{lua(recipient_auth)}"\n')
with open(f"{work}/login.lua", "w") as f:
    f.write('wrk.method = "POST"\nwrk.headers["Content-Type"] = "application/json"\n')
    f.write(f'wrk.body = "{lua(json.dumps({"username": "owner@example.org", "password": "wrong"}))}"\n')
with open(f"{work}/urls", "w") as f:
    f.write(api + "re_encrypt\n")
    f.write(api + f"users/{recipient_id}/notifications?is_done=False\n")
    f.write(api + "app/versions\n")
    f.write(api + "users/authenticate\n")
PY
}

if [[ -z "$engines" ]]; then
start_server srv
seed "https://$(listen_of srv api)/" "https://$(listen_of srv portal)/" "$work"
fi
cores=$(nproc)

# wrk's "50%" line in milliseconds.
p50() { awk '$1 == "50%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
          print (u == "us" ? v / 1000 : u == "s" ? v * 1000 : v) }' "$1"; }

echo "== single-thread reference: BM_ReEncrypt (and BM_ReEncryptPrepared, the server's cached-key case)"
"$bench" --benchmark_filter='^BM_ReEncrypt(Prepared)?$' --benchmark_format=json 2>/dev/null >"$work/bm.json"
bm_ms() {
  python3 -c 'import json,sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"] == sys.argv[2]:
        print(b["cpu_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6}[b["time_unit"]])' "$work/bm.json" "$1"
}
single_ms=$(bm_ms BM_ReEncrypt)
prepared_ms=$(bm_ms BM_ReEncryptPrepared)
echo "BM_ReEncrypt: $single_ms ms, BM_ReEncryptPrepared: ${prepared_ms:-n/a} ms"

if [[ -n "$engines" ]]; then
  command -v haproxy >/dev/null || { echo "haproxy is not installed" >&2; exit 1; }
  cluster_file="$work/postgres.url"
  "$root/tests/support/postgres-cluster" start "$cluster_file"
  cluster=$(cat "$cluster_file")
  free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
  wait_listening() {
    for _ in $(seq 1 150); do (exec 3<>"/dev/tcp/${1%:*}/${1##*:}") 2>/dev/null && return 0; sleep 0.1; done
    echo "nothing listens on $1" >&2; exit 1
  }
  # deployment NAME A B: HAProxy with the sample configuration over instances A and B (the
  # same one twice for a single instance), seeded through it, then the two measurements.
  deployment() {
    local name=$1 a=$2 b=$3 haproxy_pid
    local api portal download
    api=127.0.0.1:$(free_port); portal=127.0.0.1:$(free_port); download=127.0.0.1:$(free_port)
    VELMORA_API_BIND=$api VELMORA_PORTAL_BIND=$portal VELMORA_DOWNLOAD_BIND=$download \
      VELMORA_A_API=$(listen_of "$a" api) VELMORA_A_PORTAL=$(listen_of "$a" portal) \
      VELMORA_A_DOWNLOAD=$(listen_of "$a" download) VELMORA_B_API=$(listen_of "$b" api) \
      VELMORA_B_PORTAL=$(listen_of "$b" portal) VELMORA_B_DOWNLOAD=$(listen_of "$b" download) \
      VELMORA_CA_FILE="$work/srv/ca.pem" haproxy -db -f "$root/packaging/server/haproxy.cfg" >"$work/haproxy-$name.log" 2>&1 &
    haproxy_pid=$!
    pids+=("$haproxy_pid")
    wait_listening "$api"
    sleep 5 # the first health checks pass
    mkdir -p "$work/$name"
    seed "https://$api/" "https://$portal/" "$work/$name"
    echo "== $name: re-encryption through HAProxy ($cores cores, ${seconds}s)"
    wrk -t"$cores" -c$((cores * 4)) -d"${seconds}s" --latency -s "$work/$name/reencrypt.lua" \
      "$(sed -n 1p "$work/$name/urls")" | tee "$work/$name/reencrypt.txt"
    echo "== $name: idle notifications poll through HAProxy, one connection (${seconds}s)"
    wrk -t1 -c1 -d"${seconds}s" --latency -s "$work/$name/poll.lua" "$(sed -n 2p "$work/$name/urls")" |
      tee "$work/$name/poll.txt"
    kill -TERM "$haproxy_pid"
    wait "$haproxy_pid" 2>/dev/null || true
    echo "$name $(awk '/^Requests\/sec/ { print $2 }' "$work/$name/reencrypt.txt") $(p50 "$work/$name/poll.txt")" \
      >>"$work/figures"
  }
  stop_instances() {
    for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  }
  behind_proxy=1
  start_server srv
  wait_listening "$(listen_of srv api)"
  deployment "sqlite-1-instance" srv srv
  stop_instances "$server_pid"
  psql -q "$cluster" -c "CREATE SCHEMA one; CREATE SCHEMA two"
  start_server pg1 "$cluster?options=-csearch_path%3Done"
  wait_listening "$(listen_of pg1 api)"
  deployment "postgresql-1-instance" pg1 pg1
  stop_instances "$server_pid"
  start_server pg2a "$cluster?options=-csearch_path%3Dtwo"
  first_pid=$server_pid
  wait_listening "$(listen_of pg2a api)"
  start_server pg2b "$cluster?options=-csearch_path%3Dtwo"
  wait_listening "$(listen_of pg2b api)"
  deployment "postgresql-2-instances" pg2a pg2b
  stop_instances "$first_pid" "$server_pid"
  python3 - "$cores" "$single_ms" "$work/figures" <<'PY'
import sys
cores, single_ms = int(sys.argv[1]), float(sys.argv[2])
ceiling = cores * 1000.0 / single_ms
print("== figures (through HAProxy, wrk on the same machine)")
print(f"ceiling: {cores} cores x BM_ReEncrypt {1000 / single_ms:.0f}/s = {ceiling:.0f}/s")
for line in open(sys.argv[3]):
    name, rate, poll = line.split()
    print(f"{name:<24} re-encryption {float(rate):6.0f}/s: ratio {float(rate) / ceiling:.2f}; "
          f"notifications poll p50 {float(poll):.2f} ms")
PY
  exit 0
fi

reencrypt_url=$(sed -n 1p "$work/urls")
poll_url=$(sed -n 2p "$work/urls")
versions_url=$(sed -n 3p "$work/urls")
login_url=$(sed -n 4p "$work/urls")
# The server's CPU seconds (user + system), for its cost per request.
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$server_pid/stat"; }

echo "== re-encryption over HTTPS keep-alive ($cores cores, ${seconds}s)"
cpu_before=$(cpu_seconds)
wrk -t"$cores" -c$((cores * 4)) -d"${seconds}s" --latency -s "$work/reencrypt.lua" "$reencrypt_url" | tee "$work/reencrypt.txt"
cpu_after=$(cpu_seconds)

echo "== idle notifications poll, one connection (${seconds}s)"
wrk -t1 -c1 -d"${seconds}s" --latency -s "$work/poll.lua" "$poll_url" | tee "$work/poll.txt"

echo "== app/versions, idle, one connection (${seconds}s)"
wrk -t1 -c1 -d"${seconds}s" --latency "$versions_url" | tee "$work/versions-idle.txt"

echo "== app/versions, one connection, during a log-in flood of 8 connections (${seconds}s)"
wrk -t1 -c8 -d"$((seconds + 2))s" -s "$work/login.lua" "$login_url" >"$work/flood.txt" &
flood_pid=$!
sleep 1
wrk -t1 -c1 -d"${seconds}s" --latency "$versions_url" | tee "$work/versions-flood.txt"
wait "$flood_pid"
cat "$work/flood.txt"

rate=$(awk '/^Requests\/sec/ { print $2 }' "$work/reencrypt.txt")
requests=$(awk '/requests in/ { print $1 }' "$work/reencrypt.txt")
python3 - "$cores" "$single_ms" "${prepared_ms:-0}" "$rate" "$(p50 "$work/poll.txt")" \
  "$(p50 "$work/versions-idle.txt")" "$(p50 "$work/versions-flood.txt")" \
  "$(python3 -c "print(($cpu_after - $cpu_before) * 1000 / $requests)")" <<'PY'
import sys
cores, single_ms, prepared_ms, rate, poll, idle, flood, cpu_ms = int(sys.argv[1]), *map(float, sys.argv[2:])
print("== figures")
# On a machine shared with other work the cores are not all ours; the server's own CPU time
# per request against the single-thread time shows what the transport adds either way.
print(f"server CPU per re-encryption request: {cpu_ms:.2f} ms; BM_ReEncrypt {single_ms:.2f} ms"
      + (f", BM_ReEncryptPrepared {prepared_ms:.2f} ms" if prepared_ms > 0 else ""))
for name, ms in (("BM_ReEncrypt", single_ms), ("BM_ReEncryptPrepared", prepared_ms)):
    if ms > 0:
        ceiling = cores * 1000.0 / ms
        print(f"re-encryption: {rate:.0f}/s against {cores} x {name} {1000 / ms:.0f}/s = {ceiling:.0f}/s: "
              f"ratio {rate / ceiling:.2f} (goal >= 0.85)")
print(f"idle notifications poll p50: {poll:.2f} ms")
print(f"app/versions p50: idle {idle:.2f} ms, during the log-in flood {flood:.2f} ms: "
      f"ratio {flood / idle:.2f} (goal <= 2)")
PY
