#!/bin/sh
# The documented outbox for a producer that runs as another user: the outbox
# group-writable and setgid, the producer in ferry's group with umask 0027,
# ferry as the folder's owner with the service's umask 0077. Real user and
# group ids (setpriv, as root; ids that need no entry in /etc/passwd, so
# nothing on this machine changes), the built binary and the bundled exchange
# server on 127.0.0.1. Skipped when not root or without setpriv.
#   producer_group_test.sh FERRY EXCHANGE_SERVER
set -eu
ferry=$(realpath "$1")
server_bin=$2
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null 2>&1; then
  echo "SKIP: needs root and setpriv to run as other users"
  exit 77
fi
. "$(dirname "$0")/exchange_scratch.sh"

ferry_uid=61001
producer_uid=61002
producer_gid=61002
group=61000  # the group ferry
# $1: the umask; the rest: a command run in the working folder.
as_ferry() {
  mask=$1
  shift
  (cd "$work" && umask "$mask" &&
    setpriv --reuid=$ferry_uid --regid=$group --clear-groups -- "$@")
}
as_producer() {
  mask=$1
  shift
  (cd "$work" && umask "$mask" &&
    setpriv --reuid=$producer_uid --regid=$producer_gid --groups=$group -- "$@")
}

start_exchange_server group-test-key

# The working folder as the operator's guide's commands leave it.
chmod 755 "$scratch"
work=$scratch/work
mkdir -p "$work/outbox" "$work/sent" "$work/staging"
write_config "$work" group-test-key
chown -R $ferry_uid:$group "$work"
chmod 600 "$work/config.json"
chmod 750 "$work" "$work/sent"
chmod 2770 "$work/outbox" "$work/staging"

# Written in staging, moved in when complete; one with the wrong umask.
as_producer 027 sh -c 'echo "order 7" >staging/order-7.txt && mv staging/order-7.txt outbox/'
as_producer 077 sh -c 'echo "private" >staging/private.txt && mv staging/private.txt outbox/'
[ "$(stat -c %g "$work/outbox/order-7.txt")" = "$group" ] ||
  fail "the setgid outbox did not give the file ferry's group"
as_producer 027 cat config.json >/dev/null 2>&1 && fail "the producer can read config.json"

status=0
as_ferry 077 "$ferry" -u >"$scratch/ferry.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$scratch/ferry.out"; fail "ferry exited with $status"; }
log=$(cat "$work"/logs/*.log)
cmp -s "$scratch/server/incoming/order-7.txt" - <<EOF || { echo "$log"; fail "the producer's file was not sent"; }
order 7
EOF
set -- "$work"/sent/order-7.txt.*
[ -f "$1" ] || { echo "$log"; fail "the producer's file was not moved into sent"; }
[ -f "$work/outbox/private.txt" ] || fail "the unreadable file left the outbox"
[ ! -e "$scratch/server/incoming/private.txt" ] || fail "the unreadable file was sent"
echo "$log" | grep -q "private.txt.*Permission denied" ||
  { echo "$log"; fail "no \"Permission denied\" for the file the group cannot read"; }
echo "producer group: a group-readable file sent and moved; a private one named in the log and kept"

# A producer may read the working folder, but cannot hold off a run: it can
# neither open ferry.lock nor delete it, and an flock of its own on the
# folder keeps no run out. The holder gives up by itself.
[ -f "$work/ferry.lock" ] || fail "no ferry.lock after a run"
[ "$(stat -c '%a %u' "$work/ferry.lock")" = "600 $ferry_uid" ] ||
  fail "ferry.lock is not ferry's alone: $(stat -c '%a %u' "$work/ferry.lock")"
as_producer 027 flock -n ferry.lock true 2>/dev/null && fail "the producer could lock ferry.lock"
as_producer 027 rm -f ferry.lock 2>/dev/null || true
[ -f "$work/ferry.lock" ] || fail "the producer deleted ferry.lock"
as_producer 027 flock -n . sh -c \
  "i=0; while [ ! -e '$scratch/done' ] && [ \$i -lt 300 ]; do sleep 0.1; i=\$((i + 1)); done" &
holder=$!
# Waits for the producer's lock in the kernel's list, without taking one.
ino=$(stat -c %i "$work")
for _ in $(seq 100); do grep -q "FLOCK.*:$ino " /proc/locks && break; sleep 0.1; done
grep -q "FLOCK.*:$ino " /proc/locks || fail "the producer's flock on the folder did not take"
as_producer 027 sh -c 'echo "order 8" >staging/order-8.txt && mv staging/order-8.txt outbox/'
status=0
as_ferry 077 "$ferry" -u --fail >"$scratch/ferry.out" 2>&1 || status=$?
touch "$scratch/done"
wait "$holder" || true
[ "$status" -eq 3 ] || { cat "$scratch/ferry.out"; fail "ferry exited with $status, not 3 for private.txt"; }
grep -q "Another run is in progress" "$scratch/ferry.out" &&
  { cat "$scratch/ferry.out"; fail "a producer's flock held off the run"; }
cmp -s "$scratch/server/incoming/order-8.txt" - <<EOT || { cat "$scratch/ferry.out"; fail "order-8.txt was not sent"; }
order 8
EOT
echo "producer group: a producer can neither lock nor delete ferry.lock, nor hold off a run"
