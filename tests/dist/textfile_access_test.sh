#!/bin/sh
# The shipped tmpfiles.d entry that opens node_exporter's textfile folder to
# ferry's group: applied by systemd-tmpfiles to a scratch folder in that
# folder's place (root's, 0755, as Debian ships it), it must let a run as
# ferry's user, under the units' umask 0077, create and then replace its
# status file there, readable by the exporter's user. Without the entry the
# same run cannot. Real user and group ids (setpriv, as root; ids with no
# entry in /etc/passwd), the built binary and the bundled exchange server on
# 127.0.0.1. Skipped when not root, without setpriv or systemd-tmpfiles, or
# where the scratch file system has no ACLs.
#   textfile_access_test.sh FERRY EXCHANGE_SERVER ENTRY
set -eu
ferry=$(realpath "$1")
server_bin=$2
entry=$3
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null 2>&1 ||
  ! command -v systemd-tmpfiles >/dev/null 2>&1; then
  echo "SKIP: needs root, setpriv and systemd-tmpfiles"
  exit 77
fi
. "$(dirname "$0")/exchange_scratch.sh"

ferry_uid=61011
group=61010     # the group ferry
exporter_uid=61012
chmod 755 "$scratch"
textfiles=$scratch/node-exporter
mkdir -m 755 "$textfiles"
work=$scratch/work
mkdir -p "$work/outbox" "$work/sent"
start_exchange_server access-test-key
write_config "$work" access-test-key
chown -R $ferry_uid:$group "$work"
chmod 600 "$work/config.json"

run_as_ferry() {
  (cd "$work" && umask 077 &&
    setpriv --reuid=$ferry_uid --regid=$group --clear-groups -- \
      "$ferry" -q --fail -u --status-file "$textfiles/ferry-a.prom")
}

# Without the entry the folder is root's alone.
if run_as_ferry 2>"$scratch/denied.err"; then fail "ferry wrote into root's folder"; fi
[ ! -e "$textfiles/ferry-a.prom" ] || fail "a status file in root's folder"

sed -e "s|/var/lib/prometheus/node-exporter|$textfiles|" -e "s|group:ferry:|group:$group:|g" \
  "$entry" >"$scratch/entry.conf"
if ! systemd-tmpfiles --create "$scratch/entry.conf" 2>"$scratch/tmpfiles.err"; then
  if grep -qi "not supported" "$scratch/tmpfiles.err"; then
    echo "SKIP: the scratch file system has no ACLs"
    exit 77
  fi
  cat "$scratch/tmpfiles.err"
  fail "systemd-tmpfiles --create"
fi

for attempt in new replaced; do
  run_as_ferry || { cat "$work"/logs/* 2>/dev/null; fail "the run that writes a $attempt file"; }
  setpriv --reuid=$exporter_uid --regid=$exporter_uid --clear-groups -- \
    grep -q '^ferry_run_outcome{folder=.*,outcome="ok"} 1$' "$textfiles/ferry-a.prom" ||
    fail "the exporter's user cannot read the $attempt status file"
done
[ "$(stat -c %u "$textfiles/ferry-a.prom")" = $ferry_uid ] || fail "the file is not ferry's"
[ "$(stat -c %u "$textfiles")" = 0 ] || fail "the folder changed owner"
echo "tmpfiles.d entry: ferry writes and replaces its status file, the exporter reads it"
