#!/bin/sh
# The Debian package made from this build, as an installation meets it: its
# fields, its files, and its binary, extracted into a scratch root, through a
# real exchange with the bundled server on 127.0.0.1. Skipped where dpkg-deb
# is missing.
#   package_test.sh BUILD_DIR EXCHANGE_SERVER
set -eu
build=$1
server_bin=$2
command -v dpkg-deb >/dev/null 2>&1 || { echo "SKIP: dpkg-deb is not installed"; exit 77; }
scratch=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; }
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$(ls "$scratch"/out/ferry_*_*.deb)
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$(basename "$deb")" = "ferry_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libcurl4 libssl3; do
  echo "$depends" | grep -q "\\b$lib\\b" || fail "Depends lacks $lib: $depends"
done

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/ferry usr/share/man/man1/ferry.1.gz \
         usr/share/doc/ferry/copyright usr/share/doc/ferry/changelog.gz \
         usr/share/doc/ferry/LICENSE usr/share/doc/ferry/README.md \
         usr/lib/systemd/system/ferry.service usr/lib/systemd/system/ferry.timer \
         usr/lib/sysusers.d/ferry.conf usr/lib/tmpfiles.d/ferry.conf; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
[ ! -e "$root/usr/bin/exchange-server" ] && [ ! -e "$root/usr/bin/ferry-exchange-server" ] ||
  fail "the exchange server is in the package"
grep -qx "ExecStart=/usr/bin/ferry -u -d" "$root/usr/lib/systemd/system/ferry.service" ||
  fail "ExecStart does not name /usr/bin/ferry"
if command -v man >/dev/null 2>&1; then
  MANWIDTH=80 man -l "$root/usr/share/man/man1/ferry.1.gz" 2>/dev/null | grep -q "^EXIT STATUS" ||
    fail "man -l does not show the page"
fi

# The exchange, with the extracted binary.
mkdir -p "$scratch/server" "$scratch/client/outbox" "$scratch/client/sent"
echo package-test-key >"$scratch/server.key"
"$server_bin" --key-file "$scratch/server.key" --storage "$scratch/server" >"$scratch/server.log" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$scratch/server.log")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { cat "$scratch/server.log"; fail "the exchange server did not start"; }
cat >"$scratch/client/config.json" <<JSON
{"url": "http://127.0.0.1:$port/files", "apiKey": "package-test-key", "inbox": "inbox",
 "outbox": "outbox", "sent": "sent", "logDir": "logs"}
JSON
head -c 100000 /dev/urandom >"$scratch/client/outbox/report.bin"
mkdir -p "$scratch/server/outgoing"
echo "for the client" >"$scratch/server/outgoing/welcome.txt"

(cd "$scratch/client" && "$root/usr/bin/ferry" -t -u -d) >"$scratch/ferry.out" 2>&1 ||
  { cat "$scratch/ferry.out"; fail "ferry exited with $?"; }
grep -q "ferry file-exchange client $version " "$scratch/ferry.out" || fail "banner without version $version"
cmp -s "$scratch/client/sent/"report.bin.* "$scratch/server/incoming/report.bin" || fail "upload"
cmp -s "$scratch/client/inbox/welcome.txt" - <<EOF2 || fail "download"
for the client
EOF2
[ ! -e "$scratch/server/outgoing/welcome.txt" ] || fail "download not committed"
for step in "Create test files finished." "Upload finished." "Download finished."; do
  grep -q "$step" "$scratch/client/logs/"*.log || fail "log lacks \"$step\""
done
! grep -q "\\[ERROR\\]" "$scratch/client/logs/"*.log || { cat "$scratch/client/logs/"*.log; fail "errors logged"; }
echo "package $(basename "$deb"): installed binary completed an exchange"
