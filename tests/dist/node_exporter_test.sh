#!/bin/sh
# Two instances' status files, written by the built binary after real runs
# against the bundled server, in one textfile folder of Debian's
# prometheus-node-exporter, started on a loopback port with only its textfile
# collector: a scrape must show both instances' series, told apart by their
# folder label, and no error of the collector. One folder's name holds a
# space, a double quote and a backslash, which the label must carry escaped.
# Fails, saying so, where the exporter is not installed (scripts/setup --checks
# installs it).
#   node_exporter_test.sh FERRY EXCHANGE_SERVER
set -eu
ferry=$1
server_bin=$2
. "$(dirname "$0")/exchange_scratch.sh"
exporter=$(command -v prometheus-node-exporter || command -v node_exporter || true)
[ -n "$exporter" ] ||
  fail "prometheus-node-exporter is not installed (scripts/setup --checks installs it)"
command -v curl >/dev/null 2>&1 || fail "curl is not installed"
exporter_pid=""
stop_exporter() {
  [ -z "$exporter_pid" ] || { kill "$exporter_pid" 2>/dev/null; wait "$exporter_pid" 2>/dev/null || true; }
  cleanup
}
trap stop_exporter EXIT

start_exchange_server key
textfiles=$scratch/textfiles
mkdir -p "$textfiles"
a=$scratch/partner-a
b=$scratch/'partner "b" \ 2'
for folder in "$a" "$b"; do
  mkdir -p "$folder/outbox" "$folder/sent"
  write_config "$folder" key
done
# b's key is wrong: its run fails, and its file stays waiting.
write_config "$b" wrong
echo order >"$a/outbox/orders.csv"
echo order >"$b/outbox/orders.csv"
(cd "$a" && "$ferry" -q -u --status-file "$textfiles/ferry-a.prom") || fail "the run in $a"
(cd "$b" && "$ferry" -q -u --status-file "$textfiles/ferry-b.prom" 2>"$scratch/b.err") ||
  fail "the run in $b"

# A free loopback port, taken by the exporter a moment later.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$exporter" --collector.disable-defaults --collector.textfile \
  --collector.textfile.directory "$textfiles" --web.listen-address "127.0.0.1:$port" \
  >"$scratch/exporter.log" 2>&1 &
exporter_pid=$!
metrics=$scratch/metrics
for _ in $(seq 100); do
  curl -fsS "http://127.0.0.1:$port/metrics" >"$metrics" 2>/dev/null && break
  kill -0 "$exporter_pid" 2>/dev/null || { cat "$scratch/exporter.log"; fail "the exporter ended"; }
  sleep 0.1
done
[ -s "$metrics" ] || { cat "$scratch/exporter.log"; fail "no answer from the exporter"; }

has() {
  grep -qxF "$1" "$metrics" || { grep -v '^#' "$metrics"; cat "$scratch/exporter.log"; fail "no line: $1"; }
}
has 'node_textfile_scrape_error 0'
# The label as the exporter gives it back: a backslash and a double quote
# escaped once more.
label_b=$(printf '%s' "$b" | sed 's/\\/\\\\/g; s/"/\\"/g')
has "ferry_run_outcome{folder=\"$a\",outcome=\"ok\"} 1"
has "ferry_run_outcome{folder=\"$label_b\",outcome=\"failed\"} 1"
has "ferry_files_total{action=\"upload\",folder=\"$a\",result=\"ok\"} 1"
has "ferry_files_total{action=\"upload\",folder=\"$label_b\",result=\"failed\"} 1"
has "ferry_outbox_files{folder=\"$a\"} 0"
has "ferry_outbox_files{folder=\"$label_b\"} 1"
grep -q "^ferry_build_info{folder=\"$a\",version=\"[0-9.]*\"} 1$" "$metrics" || fail "no build info for $a"
grep -qF "ferry_outbox_oldest_file_age_seconds{folder=\"$label_b\"} " "$metrics" ||
  fail "no age of the oldest file for $b"
echo "node_exporter: both instances' series, node_textfile_scrape_error 0"
