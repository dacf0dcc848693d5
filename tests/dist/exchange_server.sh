# Sourced by the dist tests: start_exchange_server KEY starts the bundled
# server ($server_bin) on a free port with storage under $scratch/server and
# sets $server (its pid) and $port. Needs fail() from the caller.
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
