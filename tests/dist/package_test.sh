#!/bin/sh
# The Debian package made from this build, as an installation meets it: its
# fields, its files, and its binary, extracted into a scratch root, through a
# real exchange with the bundled server on 127.0.0.1. Then, as root, its
# maintainer scripts: dpkg installs it into another scratch root (its scripts
# run outside a chroot, told the root by DPKG_ROOT, so nothing outside it
# changes), the operator enables timers, and an upgrade, a removal and a purge
# follow. Skipped where dpkg-deb is missing.
#   package_test.sh BUILD_DIR EXCHANGE_SERVER
set -eu
build=$1
server_bin=$2
command -v dpkg-deb >/dev/null 2>&1 || { echo "SKIP: dpkg-deb is not installed"; exit 77; }
. "$(dirname "$0")/exchange_scratch.sh"

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
deb=$(ls "$scratch"/out/ferry_*_*.deb)
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$(basename "$deb")" = "ferry_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libcurl4 libssl3 adduser; do
  echo "$depends" | grep -q "\\b$lib\\b" || fail "Depends lacks $lib: $depends"
done

if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error,warning "$deb" >"$scratch/lintian.out" 2>&1 ||
    { cat "$scratch/lintian.out"; fail "lintian"; }
  echo "lintian: clean"
else
  echo "lintian is not installed (scripts/setup --checks installs it): not checked"
fi

# Where systemd-sysusers and systemd-tmpfiles are missing, postinst makes the
# user with adduser and the folders itself. Run with only stand-ins on PATH,
# which record what they were asked: nothing on this machine changes.
dpkg-deb -e "$deb" "$scratch/control"
shims=$scratch/shims
mkdir -p "$shims"
for tool in adduser install; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$scratch" >"$shims/$tool"
done
printf '#!/bin/sh\nexit 2\n' >"$shims/getent"  # no user ferry yet
chmod +x "$shims"/*
PATH=$shims /bin/sh "$scratch/control/postinst" configure >"$scratch/postinst.out" 2>&1 ||
  { cat "$scratch/postinst.out"; fail "postinst without systemd"; }
expected="adduser --system --group --home /var/lib/ferry --no-create-home ferry"
for dir in /var/lib/ferry /var/log/ferry; do  # an existing folder is left as it is
  [ -d "$dir" ] || expected="$expected
install -d -o ferry -g ferry -m 0750 $dir"
done
[ "$(cat "$scratch/calls" 2>/dev/null)" = "$expected" ] ||
  fail "postinst without systemd-sysusers ran: $(cat "$scratch/calls" 2>/dev/null)"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/ferry usr/share/man/man1/ferry.1.gz \
         usr/share/doc/ferry/copyright usr/share/doc/ferry/changelog.gz \
         usr/share/doc/ferry/LICENSE usr/share/doc/ferry/README.md \
         usr/share/doc/ferry/docs/operators-guide.md \
         usr/lib/systemd/system/ferry.service usr/lib/systemd/system/ferry.timer \
         usr/lib/systemd/system/ferry@.service usr/lib/systemd/system/ferry@.timer \
         usr/lib/sysusers.d/ferry.conf usr/lib/tmpfiles.d/ferry.conf \
         usr/share/doc/ferry/examples/ferry.rules.yml \
         usr/share/doc/ferry/examples/monitoring.conf; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
[ ! -e "$root/usr/bin/exchange-server" ] && [ ! -e "$root/usr/bin/ferry-exchange-server" ] ||
  fail "the exchange server is in the package"
for service in ferry.service ferry@.service; do
  grep -qx "ExecStart=/usr/bin/ferry -q --fail --max-time 1h -u -d" "$root/usr/lib/systemd/system/$service" ||
    fail "$service: ExecStart does not name /usr/bin/ferry"
done
# The monitoring drop-in runs the template's own command, with the status file.
grep -qx "ExecStart=/usr/bin/ferry -q --fail --max-time 1h -u -d --status-file /var/lib/prometheus/node-exporter/ferry/%i.prom" \
  "$root/usr/share/doc/ferry/examples/monitoring.conf" ||
  fail "monitoring.conf: ExecStart is not the template's with --status-file"
if command -v man >/dev/null 2>&1; then
  MANWIDTH=80 man -l "$root/usr/share/man/man1/ferry.1.gz" 2>/dev/null | grep -q "^EXIT STATUS" ||
    fail "man -l does not show the page"
fi

# The exchange, with the extracted binary.
mkdir -p "$scratch/client/outbox" "$scratch/client/sent"
start_exchange_server package-test-key
write_config "$scratch/client" package-test-key
head -c 100000 /dev/urandom >"$scratch/client/outbox/report.bin"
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

if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null 2>&1 || ! command -v systemctl >/dev/null 2>&1; then
  echo "not root or no dpkg/systemctl: maintainer scripts not checked"
  exit 0
fi
droot=$scratch/dpkg-root
mkdir -p "$droot/etc" "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" \
         "$droot/var/lib/dpkg/triggers"
: >"$droot/var/lib/dpkg/status"
# The scratch database holds no libraries, hence --force-depends.
in_root() {
  dpkg --root="$droot" --log="$scratch/dpkg.log" --force-script-chrootless --force-depends \
    "$@" >"$scratch/dpkg.out" 2>&1 || { cat "$scratch/dpkg.out"; fail "dpkg $*"; }
}
# The links to ferry's units under /etc/systemd, as "NAME -> TARGET", and the
# ones among them whose target is missing in the scratch root.
unit_links() {
  find "$droot/etc/systemd" -type l -name 'ferry*' 2>/dev/null | while read -r link; do
    echo "${link#"$droot"} -> $(readlink "$link")"
  done | sort
}
dangling_links() {
  find "$droot/etc/systemd" -type l 2>/dev/null | while read -r link; do
    target=$(readlink "$link")
    case $target in
      /dev/null) continue ;;  # a mask
      /*) [ -e "$droot$target" ] || echo "${link#"$droot"} -> $target" ;;
      *) [ -e "$link" ] || echo "${link#"$droot"} -> $target" ;;
    esac
  done
}

# What the scripts would change on this machine if they missed DPKG_ROOT.
host_state() {
  cat /etc/passwd /etc/group 2>/dev/null | cksum
  find /etc/systemd /var/lib/systemd -name '*ferry*' 2>/dev/null | sort
  ls -d /var/lib/ferry /var/log/ferry 2>/dev/null || true
}
host_before=$(host_state)

in_root -i "$deb"
grep -q '^ferry:' "$droot/etc/passwd" || fail "postinst created no user ferry"
for dir in var/lib/ferry var/log/ferry; do
  [ -d "$droot/$dir" ] || fail "postinst created no /$dir"
done
[ -z "$(unit_links)" ] || fail "installing enabled units: $(unit_links)"

wants=/etc/systemd/system/timers.target.wants
systemctl --root="$droot" enable ferry.timer ferry@partner-a.timer ferry@partner-b.timer \
  >"$scratch/systemctl.out" 2>&1 || { cat "$scratch/systemctl.out"; fail "systemctl enable"; }
enabled="$wants/ferry.timer -> /usr/lib/systemd/system/ferry.timer
$wants/ferry@partner-a.timer -> /usr/lib/systemd/system/ferry@.timer
$wants/ferry@partner-b.timer -> /usr/lib/systemd/system/ferry@.timer"
[ "$(unit_links)" = "$enabled" ] || fail "systemctl enable made: $(unit_links)"
mkdir -p "$droot/var/lib/ferry/partner-a/outbox"
echo "not sent yet" >"$droot/var/lib/ferry/partner-a/outbox/order.txt"

in_root -i "$deb"  # an upgrade, to the same version
[ "$(unit_links)" = "$enabled" ] || fail "an upgrade changed the enabled timers: $(unit_links)"

in_root -r ferry
[ -z "$(dangling_links)" ] || fail "removal left dangling links: $(dangling_links)"
[ -z "$(unit_links)" ] || fail "removal left timers enabled: $(unit_links)"

echo '{}' >"$droot/var/lib/ferry/partner-a/config.json"
mkdir -p "$droot/var/lib/ferry/partner-b"
in_root -P ferry
kept="ferry: purged, but these folders were kept and hold a config.json with its key: /var/lib/ferry/partner-a"
[ "$(grep '^ferry:' "$scratch/dpkg.out")" = "$kept" ] ||
  { cat "$scratch/dpkg.out"; fail "purging did not name the folders with a key"; }
[ -f "$droot/var/lib/ferry/partner-a/config.json" ] || fail "purging removed a config.json"
state=$(find "$droot/var/lib/systemd" -name '*ferry*' 2>/dev/null)
[ -z "$state" ] || fail "purging left deb-systemd-helper state: $state"
[ -f "$droot/var/lib/ferry/partner-a/outbox/order.txt" ] || fail "purging removed the operator's files"
[ "$(host_state)" = "$host_before" ] || fail "the maintainer scripts changed this machine, not only the scratch root"
echo "maintainer scripts: nothing enabled on install, enabled timers kept by an upgrade," \
  "disabled by removal, no helper state after purge, the kept keys named"
