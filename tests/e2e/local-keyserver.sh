# Sourced by the end-to-end scripts: start_local_keyserver WORK BUILD_DIR creates a key server
# with "init" under WORK/server (free loopback ports, its own authority), starts it, waits
# until it accepts connections and exports the addresses and authority the clients use.
# stop_local_keyserver ends it; call it from the script's EXIT trap.
keyserver_pid=
start_local_keyserver() {
  local work=$1 build_dir=$2
  "$build_dir/bin/velmora-keyserver" init "$work/server" >/dev/null
  "$build_dir/bin/velmora-keyserver" --config "$work/server/keyserver.ini" > "$work/server.log" 2>&1 &
  keyserver_pid=$!
  local api_port
  api_port=$(keyserver_port "$work" api)
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$api_port") 2>/dev/null && break
    sleep 0.1
  done
  export VELMORA_API_URL="https://127.0.0.1:$api_port/"
  export VELMORA_PORTAL_URL="https://127.0.0.1:$(keyserver_port "$work" portal)/"
  export VELMORA_DOWNLOAD_URL="https://127.0.0.1:$(keyserver_port "$work" download)/"
  export SSL_CERT_FILE="$work/server/ca.pem"
}
keyserver_port() {
  awk -v s="[$2]" '$0==s{f=1;next} /^\[/{f=0} f&&/^listen/{n=split($3,a,":"); print a[n]; exit}' "$1/server/keyserver.ini"
}
stop_local_keyserver() {
  if [ -n "$keyserver_pid" ]; then kill "$keyserver_pid" 2>/dev/null || true; wait "$keyserver_pid" 2>/dev/null || true; fi
  keyserver_pid=
}
