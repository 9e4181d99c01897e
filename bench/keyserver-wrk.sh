#!/usr/bin/env bash
# HTTPS load on a local key server (127.0.0.1 only): re-encryption requests per second over
# keep-alive connections, and the latency of an idle user's notifications poll.
#
#   bench/keyserver-wrk.sh [BUILD_DIR] [SECONDS]
#
# Starts a server from "velmora-keyserver init" in a temporary directory, seeds an owner and
# a recipient with a shared file and a re-encryption key through HTTPS (reference vectors of
# tests/data), runs wrk against it, then stops the server and removes the directory.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
seconds=${2:-10}
server="$build/bin/velmora-keyserver"
[[ -x "$server" ]] || { echo "build velmora-keyserver first ($server)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

work=$(mktemp -d -t velmora-wrk.XXXXXX)
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$server" init "$work/srv" >/dev/null
"$server" --config "$work/srv/keyserver.ini" >"$work/server.log" 2>&1 &
server_pid=$!

python3 - "$work" "$root/tests/data/pre-vectors.json" <<'PY'
import base64, hashlib, json, ssl, sys, time, urllib.error, urllib.request, configparser
work, vectors_path = sys.argv[1], sys.argv[2]
ini = configparser.ConfigParser()
ini.read(f"{work}/srv/keyserver.ini")
api = "https://" + ini["api"]["listen"] + "/"
portal = "https://" + ini["portal"]["listen"] + "/"
assert ini["api"]["listen"].startswith("127.0.0.1:")
ctx = ssl.create_default_context(cafile=f"{work}/srv/ca.pem")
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
with open(f"{work}/urls", "w") as f:
    f.write(api + "re_encrypt\n")
    f.write(api + f"users/{recipient_id}/notifications?is_done=False\n")
PY

reencrypt_url=$(sed -n 1p "$work/urls")
poll_url=$(sed -n 2p "$work/urls")
cores=$(nproc)

echo "== re-encryption over HTTPS keep-alive ($cores cores, ${seconds}s)"
wrk -t"$cores" -c$((cores * 4)) -d"${seconds}s" --latency -s "$work/reencrypt.lua" "$reencrypt_url"

echo "== idle notifications poll, one connection (${seconds}s)"
wrk -t1 -c1 -d"${seconds}s" --latency -s "$work/poll.lua" "$poll_url"

if [[ -x "$build/bin/velmora-bench" ]]; then
  echo "== single-thread reference: reEncryptCapsule and the in-process handlers"
  "$build/bin/velmora-bench" --benchmark_filter='BM_ReEncrypt$|BM_KeyServer' 2>/dev/null
fi
