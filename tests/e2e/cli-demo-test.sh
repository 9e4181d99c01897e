#!/usr/bin/env bash
# End to end with real processes: a key server made by "init" on free ports, then the
# narrated demo (two accounts, encrypt and grant, the owner's serve, the recipient's
# decrypt) through velmora-cli. Passes when the recipient's bytes equal the owner's.
set -euo pipefail
source_dir=${1:?source dir}; build_dir=${2:?build dir}

work=$(mktemp -d -t velmora-e2e.XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build_dir/bin/velmora-keyserver" init "$work/server" >/dev/null
port_of() { awk -v s="[$1]" '$0==s{f=1;next} /^\[/{f=0} f&&/^listen/{n=split($3,a,":"); print a[n]; exit}' "$work/server/keyserver.ini"; }
"$build_dir/bin/velmora-keyserver" --config "$work/server/keyserver.ini" > "$work/server.log" 2>&1 &
server_pid=$!
api_port=$(port_of api)
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$api_port") 2>/dev/null && break
  sleep 0.1
done

export VELMORA_API_URL="https://127.0.0.1:$api_port/"
export VELMORA_PORTAL_URL="https://127.0.0.1:$(port_of portal)/"
export VELMORA_DOWNLOAD_URL="https://127.0.0.1:$(port_of download)/"
export SSL_CERT_FILE="$work/server/ca.pem"

output=$("$source_dir/scripts/demo" "$build_dir" 2>&1) || { echo "$output"; cat "$work/server.log"; exit 1; }
echo "$output"
grep -q "The bytes are identical" <<<"$output"
