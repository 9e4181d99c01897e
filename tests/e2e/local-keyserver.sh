# Sourced by the end-to-end scripts: start_local_keyserver WORK BUILD_DIR creates a key server
# with "init" under WORK/server (free loopback ports, its own authority), starts it, waits
# until it accepts connections and exports the addresses and authority the clients use. On the
# PostgreSQL run (VELMORA_TEST_POSTGRES_FILE) its database is a fresh schema of the test cluster.
# stop_local_keyserver ends it; call it from the script's EXIT trap; restart_local_keyserver
# starts it again. keyserver_query SQL runs a query on its database.
keyserver_pid=
keyserver_database=
start_local_keyserver() {
  local work=$1 build_dir=$2
  "$build_dir/bin/velmora-keyserver" init "$work/server" >/dev/null
  keyserver_database="$work/server/keyserver.db"
  if [ -n "${VELMORA_TEST_POSTGRES_FILE:-}" ]; then
    local cluster schema
    cluster=$(cat "$VELMORA_TEST_POSTGRES_FILE")
    schema="e2e_$$_$RANDOM"
    psql -q "$cluster" -c "CREATE SCHEMA $schema"
    keyserver_database="$cluster?options=-csearch_path%3D$schema"
    sed -i "s|^url = sqlite:keyserver.db|url = $keyserver_database|" "$work/server/keyserver.ini"
    grep -q "^url = postgresql://" "$work/server/keyserver.ini" || { echo "the storage URL was not set" >&2; return 1; }
  fi
  "$build_dir/bin/velmora-keyserver" --config "$work/server/keyserver.ini" > "$work/server.log" 2>&1 &
  keyserver_pid=$!
  wait_for_local_keyserver "$work"
  export VELMORA_API_URL="https://127.0.0.1:$(keyserver_port "$work" api)/"
  export VELMORA_PORTAL_URL="https://127.0.0.1:$(keyserver_port "$work" portal)/"
  export VELMORA_DOWNLOAD_URL="https://127.0.0.1:$(keyserver_port "$work" download)/"
  export SSL_CERT_FILE="$work/server/ca.pem"
}
# restart_local_keyserver WORK BUILD_DIR starts the stopped server again on its ports and
# database (its log appended) and waits until it accepts connections.
restart_local_keyserver() {
  local work=$1 build_dir=$2
  "$build_dir/bin/velmora-keyserver" --config "$work/server/keyserver.ini" >> "$work/server.log" 2>&1 &
  keyserver_pid=$!
  wait_for_local_keyserver "$work"
}
# wait_for_local_keyserver WORK: until its API site accepts connections (at most 30 s; on
# PostgreSQL the server connects and migrates before it listens).
wait_for_local_keyserver() {
  local api_port
  api_port=$(keyserver_port "$1" api)
  for _ in $(seq 1 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$api_port") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the key server did not accept connections on port $api_port" >&2
  return 1
}
keyserver_port() {
  awk -v s="[$2]" '$0==s{f=1;next} /^\[/{f=0} f&&/^listen/{n=split($3,a,":"); print a[n]; exit}' "$1/server/keyserver.ini"
}
keyserver_query() {
  case "$keyserver_database" in
    postgresql://*) psql -tA "$keyserver_database" -c "$1" ;;
    *) sqlite3 -cmd '.timeout 5000' "$keyserver_database" "$1" ;;
  esac
}
stop_local_keyserver() {
  if [ -n "$keyserver_pid" ]; then kill "$keyserver_pid" 2>/dev/null || true; wait "$keyserver_pid" 2>/dev/null || true; fi
  keyserver_pid=
}
