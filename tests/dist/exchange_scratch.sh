# Sourced by the dist tests that run an exchange: a scratch folder $scratch,
# removed at exit together with the bundled server if one was started, and
# fail(). start_exchange_server KEY starts the server ($server_bin) on a free
# port with storage under $scratch/server and sets $server (its pid) and
# $port; write_config FOLDER KEY writes a config.json for it there.
scratch=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; }
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

start_exchange_server() {
  mkdir -p "$scratch/server/outgoing"
  echo "$1" >"$scratch/server.key"
  "$server_bin" --key-file "$scratch/server.key" --storage "$scratch/server" \
    >"$scratch/server.log" 2>&1 &
  server=$!
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$scratch/server.log")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { cat "$scratch/server.log"; fail "the exchange server did not start"; }
}

write_config() {
  cat >"$1/config.json" <<JSON
{"url": "http://127.0.0.1:$port/files", "apiKey": "$2", "inbox": "inbox",
 "outbox": "outbox", "sent": "sent", "logDir": "logs"}
JSON
}
