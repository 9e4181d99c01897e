#!/usr/bin/env bash
# Two key-server instances on one PostgreSQL database behind HAProxy, configured by the
# sample packaging/server/haproxy.cfg (addresses from the environment). Three people through
# velmora-cli: the owner encrypts a file for a recipient with an account and for one without;
# the first recipient decrypts; then one instance is killed (SIGKILL) and the scenario goes on
# through the other: the second recipient signs up, the owner's running "serve" answers the
# new request, the second recipient decrypts. Both instances must have answered requests, and
# the health checks must have reached both.
# Usage: haproxy-two-instances-test.sh SOURCE_DIR BUILD_DIR   (VELMORA_TEST_POSTGRES_FILE set)
set -euo pipefail
source_dir=${1:?source dir}; build_dir=${2:?build dir}
keyserver="$build_dir/bin/velmora-keyserver"
cli="$build_dir/bin/velmora-cli"

work=$(mktemp -d -t velmora-haproxy.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.log; do echo "--- $f" >&2; tail -n 30 "$f" >&2; done
  exit 1
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port_of() { awk -v s="[$2]" '$0==s{f=1;next} /^\[/{f=0} f&&/^listen/{n=split($3,a,":"); print a[n]; exit}' "$1/keyserver.ini"; }
wait_for_port() {
  for _ in $(seq 1 150); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  fail "nothing listens on port $1"
}

# One fresh schema of the test cluster for both instances.
cluster=$(cat "${VELMORA_TEST_POSTGRES_FILE:?the PostgreSQL test cluster is needed}")
schema="haproxy_$$"
psql -q "$cluster" -c "CREATE SCHEMA $schema"
storage="$cluster?options=-csearch_path%3D$schema"

# Instance a from init; instance b on ports of its own with a's certificate, so clients
# trust whichever answers.
"$keyserver" init "$work/a" >/dev/null
"$keyserver" init "$work/b" >/dev/null
cp "$work/a/server.pem" "$work/a/server.key" "$work/b/"
for instance in a b; do
  sed -i "s|^url = sqlite:keyserver.db|url = $storage|" "$work/$instance/keyserver.ini"
  grep -q "^url = postgresql://" "$work/$instance/keyserver.ini" || fail "storage not set for $instance"
  # HAProxy sends each client's address in a PROXY header (send-proxy-v2).
  printf '\n[proxy]\ntrusted = 127.0.0.1\n' >>"$work/$instance/keyserver.ini"
done
start_instance() {
  "$keyserver" --config "$work/$1/keyserver.ini" >"$work/instance-$1.log" 2>&1 &
  pids+=($!)
  eval "pid_$1=$!"
  wait_for_port "$(port_of "$work/$1" api)"
}
start_instance a
start_instance b

# HAProxy with the sample configuration; only the addresses come from the environment.
api=$(free_port); portal=$(free_port); download=$(free_port)
export VELMORA_API_BIND="127.0.0.1:$api" VELMORA_PORTAL_BIND="127.0.0.1:$portal"
export VELMORA_DOWNLOAD_BIND="127.0.0.1:$download" VELMORA_CA_FILE="$work/a/ca.pem"
for instance in a b; do
  up=$(tr a-z A-Z <<<"$instance")
  export "VELMORA_${up}_API=127.0.0.1:$(port_of "$work/$instance" api)"
  export "VELMORA_${up}_PORTAL=127.0.0.1:$(port_of "$work/$instance" portal)"
  export "VELMORA_${up}_DOWNLOAD=127.0.0.1:$(port_of "$work/$instance" download)"
done
config="$source_dir/packaging/server/haproxy.cfg"
haproxy -c -q -f "$config" || fail "haproxy rejects the sample configuration"
haproxy -db -f "$config" >"$work/haproxy.log" 2>&1 &
pids+=($!)
wait_for_port "$api"

export VELMORA_API_URL="https://127.0.0.1:$api/" VELMORA_PORTAL_URL="https://127.0.0.1:$portal/"
export VELMORA_DOWNLOAD_URL="https://127.0.0.1:$download/" SSL_CERT_FILE="$work/a/ca.pem"
export XDG_CONFIG_HOME="$work/config"
stamp=$$
owner="olive-$stamp@example.org"; first="rex-$stamp@example.org"; second="ria-$stamp@example.org"
as() {
  local who=$1
  shift
  VELMORA_HOME="$work/home-$who" VELMORA_PASSWORD="secret of $who" "$cli" "$@"
}
mkdir -p "$work/home-owner" "$work/home-first" "$work/home-second"
decrypt_with_retries() {
  local who=$1 user=$2 file=$3
  for _ in $(seq 1 40); do
    as "$who" decrypt --user "$user" "$file" 2>"$work/decrypt-$who.log" && return 0
    sleep 1
  done
  fail "$user could not decrypt: $(cat "$work/decrypt-$who.log")"
}

as owner signup --user "$owner" --first Olive --last Owner >/dev/null || fail "owner's sign-up"
as first signup --user "$first" --first Rex --last Recipient >/dev/null || fail "first recipient's sign-up"
head -c 300000 /dev/urandom >"$work/home-owner/plan.bin"
as owner encrypt --user "$owner" "$work/home-owner/plan.bin" --to "$first,$second" --message "for both" >/dev/null ||
  fail "encrypt and grant"
encrypted=$(ls "$work"/home-owner/plan.bin.*.velm)
cp "$encrypted" "$work/home-first/"
cp "$encrypted" "$work/home-second/"
VELMORA_HOME="$work/home-owner" VELMORA_PASSWORD="secret of owner" "$cli" serve --user "$owner" >"$work/serve.log" 2>&1 &
pids+=($!)
decrypt_with_retries first "$first" "$work/home-first/$(basename "$encrypted")"
cmp -s "$work/home-owner/plan.bin" "$work/home-first/plan.bin" || fail "the first recipient's bytes differ"

# Halfway: one instance dies without a goodbye.
kill -KILL "$pid_a"
wait "$pid_a" 2>/dev/null || true
client_requests() { grep -E " (api|portal) [A-Z]+ /" "$work/instance-$1.log" | grep -vc " /healthz " || true; }
before_b=$(client_requests b)

signed_up=
for _ in $(seq 1 5); do
  if as second signup --user "$second" --first Ria --last Recipient >"$work/signup-second.log" 2>&1; then
    signed_up=1
    break
  fi
  # A sign-up that reached the server before its answer was lost is already done.
  grep -qi "already" "$work/signup-second.log" && { signed_up=1; break; }
  sleep 1
done
[[ -n "$signed_up" ]] || fail "second recipient's sign-up: $(cat "$work/signup-second.log")"
decrypt_with_retries second "$second" "$work/home-second/$(basename "$encrypted")"
cmp -s "$work/home-owner/plan.bin" "$work/home-second/plan.bin" || fail "the second recipient's bytes differ"

# Both instances answered clients, b after a was gone, and the health checks reached both.
(($(client_requests a) > 0)) || fail "instance a answered no client"
after_b=$(client_requests b)
((after_b > before_b)) || fail "instance b answered nothing after a was killed"
for instance in a b; do
  grep -q "GET /healthz 200" "$work/instance-$instance.log" || fail "no health check reached $instance"
done
echo "three users through HAProxy over two instances on one PostgreSQL; one instance killed halfway"
