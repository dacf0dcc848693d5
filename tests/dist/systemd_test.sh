#!/bin/sh
# The systemd units and the sysusers.d and tmpfiles.d entries of an
# installation of this build: `systemd-analyze verify` on the units and the
# template units (their ExecStart names the installed binary, their
# Documentation the installed manual page), the template's sandbox against
# ferry.service's, and, as root, the user and folders they create in a scratch
# root. Skipped where systemd-analyze is missing.
#   systemd_test.sh BUILD_DIR
set -eu
build=$1
command -v systemd-analyze >/dev/null 2>&1 ||
  { echo "SKIP: systemd-analyze is not installed"; exit 77; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cmake --install "$build" --prefix "$root/usr" >/dev/null
units=$root/usr/lib/systemd/system

for service in ferry.service ferry@.service; do
  grep -qx "ExecStart=$root/usr/bin/ferry -q --fail --max-time 1h -u -d" "$units/$service" ||
    { echo "$service: ExecStart does not name the installed binary:"; grep ExecStart "$units/$service"; exit 1; }
done
# The backstop must leave the run its --max-time and the answer it may still
# wait for after it: a minute above, at least.
seconds_of() {  # 90, 90s, 30m, 30min, 1h
  case $1 in
    *min) echo $(( ${1%min} * 60 )) ;;
    *h) echo $(( ${1%h} * 3600 )) ;;
    *m) echo $(( ${1%m} * 60 )) ;;
    *s) echo "${1%s}" ;;
    *) echo "$1" ;;
  esac
}
for service in ferry.service ferry@.service; do
  max=$(sed -n 's/^ExecStart=.* --max-time \([0-9a-z]*\) .*/\1/p' "$units/$service")
  timeout=$(sed -n 's/^TimeoutStartSec=//p' "$units/$service")
  [ -n "$max" ] && [ -n "$timeout" ] &&
    [ "$(seconds_of "$timeout")" -ge $(( $(seconds_of "$max") + 60 )) ] ||
    { echo "$service: TimeoutStartSec='$timeout' is not a minute above --max-time '$max'"; exit 1; }
done
# systemd-analyze verifies a template through an instance of its own.
out=$(MANPATH=$root/usr/share/man systemd-analyze verify "$units/ferry.service" "$units/ferry.timer" \
        "$units/ferry@.service" "$units/ferry@.timer" 2>&1) ||
  { echo "systemd-analyze verify failed:"; echo "$out"; exit 1; }
[ -z "$out" ] || { echo "systemd-analyze verify:"; echo "$out"; exit 1; }

# The monitoring drop-in, in the template's drop-in folder: clean as well, and
# the template's own command with the status file added.
examples=$root/usr/share/doc/ferry/examples
mkdir -p "$units/ferry@.service.d"
cp "$examples/monitoring.conf" "$units/ferry@.service.d/"
out=$(MANPATH=$root/usr/share/man systemd-analyze verify "$units/ferry@.service" 2>&1) ||
  { echo "systemd-analyze verify with monitoring.conf failed:"; echo "$out"; exit 1; }
[ -z "$out" ] || { echo "systemd-analyze verify with monitoring.conf:"; echo "$out"; exit 1; }
grep -qx "$(grep '^ExecStart=.' "$units/ferry@.service") --status-file /var/lib/prometheus/node-exporter/ferry/%i.prom" \
  "$examples/monitoring.conf" ||
  { echo "monitoring.conf: ExecStart is not the template's with --status-file"; exit 1; }
grep -qx 'ReadWritePaths=-/var/lib/prometheus/node-exporter/ferry' "$examples/monitoring.conf" ||
  { echo "monitoring.conf lacks ReadWritePaths=-/var/lib/prometheus/node-exporter/ferry"; exit 1; }
rm -r "$units/ferry@.service.d"

# The template is ferry.service in a folder of its own: the same run, the same
# sandbox. A directive added to one unit only shows here.
service_section() {
  sed -n '/^\[Service\]/,/^\[/p' "$1" | grep -v -e '^#' -e '^$' | sed 's|/%i$||'
}
service_section "$units/ferry.service" >"$root/plain.section"
service_section "$units/ferry@.service" >"$root/template.section"
diff -u "$root/plain.section" "$root/template.section" ||
  { echo "ferry@.service differs from ferry.service in more than its folders"; exit 1; }
for line in WorkingDirectory=/var/lib/ferry/%i StateDirectory=ferry/%i LogsDirectory=ferry/%i; do
  grep -qx "$line" "$units/ferry@.service" || { echo "ferry@.service lacks $line"; exit 1; }
done
echo "systemd-analyze verify: clean; ferry@.service is ferry.service per folder"

if [ "$(id -u)" -ne 0 ] || ! command -v systemd-sysusers >/dev/null 2>&1 ||
   ! command -v systemd-tmpfiles >/dev/null 2>&1; then
  echo "not root or no systemd-sysusers/systemd-tmpfiles: user and folders not checked"
  exit 0
fi
mkdir -p "$root/etc"
systemd-sysusers --root="$root" "$root/usr/lib/sysusers.d/ferry.conf" >/dev/null 2>&1
grep -q '^ferry:x:[0-9]*:[0-9]*:.*:/var/lib/ferry:.*nologin$' "$root/etc/passwd" ||
  { echo "no system user ferry:"; cat "$root/etc/passwd"; exit 1; }
systemd-tmpfiles --root="$root" --create "$root/usr/lib/tmpfiles.d/ferry.conf"
uid=$(sed -n 's/^ferry:x:\([0-9]*\):.*/\1/p' "$root/etc/passwd")
for dir in var/lib/ferry var/log/ferry; do
  got=$(stat -c '%a %u' "$root/$dir")
  [ "$got" = "750 $uid" ] || { echo "$dir: mode and owner $got, wanted 750 $uid"; exit 1; }
done
echo "user ferry and its folders: created"
