#!/bin/sh
# Monitoring on Debian's prometheus-node-exporter as its package installs
# itself: /var/lib/prometheus the prometheus user's, its node-exporter folder
# root's, both 0755, read by the exporter as the user prometheus. As root:
# this build installed into a scratch prefix, the operator's guide's steps (the
# unit folder a scratch one: systemd need not run here), then what systemd runs
# for ferry@INSTANCE.service with the drop-in: its "+" steps as root, its
# ExecStart as the user ferry (made from the shipped sysusers.d entry where
# missing) under UMask=0077, twice (a new status file, then a replaced one).
# The package's exporter, started as prometheus on a free loopback port with
# its own default textfile folder, must serve the instance's series with
# node_textfile_scrape_error 0. Then the status file is made unreadable, and
# removed: promtool test rules, fed the three real scrapes, must show the
# shipped FerryStatusFileUnreadable and FerryStatusFileMissing firing.
# What the test adds to the exporter's folder, and the user it made, go at
# exit. Skipped when not root or without setpriv; fails where the exporter or
# promtool is missing (scripts/setup --checks installs them).
#   textfile_access_test.sh BUILD_DIR EXCHANGE_SERVER
set -eu
build=$1
server_bin=$2
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null 2>&1; then
  echo "SKIP: needs root and setpriv"
  exit 77
fi
. "$here/exchange_scratch.sh"
for tool in promtool curl python3; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/setup --checks installs it)"
done
dpkg-query -W -f='${Status}' prometheus-node-exporter 2>/dev/null | grep -q "install ok installed" ||
  fail "Debian's prometheus-node-exporter is not installed (scripts/setup --checks installs it)"
exporter=/usr/bin/prometheus-node-exporter
textfiles=/var/lib/prometheus/node-exporter

# The layout the package leaves, which systemd-tmpfiles refuses to pass.
[ "$(stat -c '%U %a' /var/lib/prometheus)" = "prometheus 755" ] ||
  fail "/var/lib/prometheus is $(stat -c '%U %a' /var/lib/prometheus), not the package's"
# Mode, owners, and a "+" from ls where an ACL was added.
layout() { echo "$(stat -c '%A %U %G' "$textfiles")$(ls -ld "$textfiles" | cut -c11 | tr -d ' ')"; }
[ "$(layout)" = "drwxr-xr-x root root" ] || fail "$textfiles is $(layout), not the package's"
dpkg -S "$textfiles" | grep -q '^prometheus-node-exporter:' || fail "$textfiles is not the package's"
"$exporter" --help 2>&1 | grep -qF -- "--collector.textfile.directory=\"$textfiles\"" ||
  fail "the exporter's default textfile folder is not $textfiles"

instance=dist-test-$$
status=$textfiles/ferry/$instance.prom
link=$textfiles/ferry-$instance.prom
made_folder=""
[ -e "$textfiles/ferry" ] || made_folder=yes
made_user=""
exporter_pid=""
clean_machine() {
  [ -z "$exporter_pid" ] || { kill "$exporter_pid" 2>/dev/null; wait "$exporter_pid" 2>/dev/null || true; }
  rm -f "$link" "$status"
  [ -z "$made_folder" ] || rmdir "$textfiles/ferry" 2>/dev/null || true
  if [ -n "$made_user" ]; then
    userdel ferry 2>/dev/null || true
    ! getent group ferry >/dev/null || groupdel ferry 2>/dev/null || true
  fi
  cleanup
}
trap clean_machine EXIT

# The installation: its binary, its drop-in, its sysusers.d entry. The
# scratch folder is open to the users below, as /usr is.
chmod 755 "$scratch"
cmake --install "$build" --prefix "$scratch/usr" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install"; }
examples=$scratch/usr/share/doc/ferry/examples
if ! getent passwd ferry >/dev/null; then
  made_user=yes
  if command -v systemd-sysusers >/dev/null 2>&1; then
    systemd-sysusers "$scratch/usr/lib/sysusers.d/ferry.conf" >/dev/null 2>&1 || fail "systemd-sysusers"
  else
    adduser --system --group --home /var/lib/ferry --no-create-home ferry >/dev/null || fail "adduser"
  fi
fi

# The operator's guide's steps, with the scratch installation and unit
# folder. A step the test does not know fails it: the guide and the test go
# together.
units=$scratch/etc/systemd/system
sed -n '/^\*\*The template units, monitored\.\*\*/,/^```$/p' "$source_dir/docs/operators-guide.md" |
  sed -n '/^```sh$/,/^```$/p' | sed '1d;$d' >"$scratch/steps"
[ -s "$scratch/steps" ] || fail "docs/operators-guide.md shows no steps for the monitored template units"
while IFS= read -r step; do
  case $step in
    "systemctl daemon-reload") continue ;;  # the drop-in is read below
    "mkdir -p /etc/systemd/system/"* | "cp /usr/share/doc/ferry/examples/"*) ;;
    *) fail "a step of the guide this test cannot follow: $step" ;;
  esac
  step=$(printf '%s\n' "$step" | sed -e "s|/usr/share/doc/ferry/examples|$examples|g" \
    -e "s|/etc/systemd/system|$units|g")
  eval "$step" || fail "the guide's step: $step"
done <"$scratch/steps"
dropin=$units/ferry@.service.d/monitoring.conf
[ -f "$dropin" ] || fail "the guide's steps put no monitoring.conf in ferry@.service.d/"

# A command of the drop-in for this instance, without systemd's prefixes
# ("-" ignore a failure, "+" full privileges): here every step must succeed.
commands() {
  sed -n "s/^$1=[-+@:!]*//p" "$dropin" | sed "s/%i/$instance/g"
}
root_steps() {  # what systemd runs as root, under the unit's umask
  commands "$1" >"$scratch/$1"
  while IFS= read -r command; do
    (umask 077 && eval "$command") || fail "$1=$command"
  done <"$scratch/$1"
}
exec_start=$(commands ExecStart | tail -n 1)
case $exec_start in
  "$scratch/usr/bin/ferry "*) ;;
  *) fail "the drop-in's last ExecStart= is not the installed ferry: $exec_start" ;;
esac

work=$scratch/work
mkdir -p "$work/outbox" "$work/sent"
start_exchange_server access-test-key
write_config "$work" access-test-key
chown -R ferry:ferry "$work"
chmod 600 "$work/config.json"
run_unit() {
  echo "order $1" >"$work/outbox/orders-$1.csv"
  chown ferry:ferry "$work/outbox/orders-$1.csv"
  root_steps ExecStartPre
  # shellcheck disable=SC2086  # the drop-in's words, as systemd splits them
  (cd "$work" && umask 077 &&
    setpriv --reuid=ferry --regid=ferry --init-groups -- $exec_start) >"$scratch/run.out" 2>&1 ||
    { cat "$scratch/run.out" "$work"/logs/* 2>/dev/null; fail "the unit's run that writes a $1 status file"; }
  root_steps ExecStopPost
}
as_prometheus() { setpriv --reuid=prometheus --regid=prometheus --init-groups -- "$@"; }

for attempt in new replaced; do
  run_unit $attempt
  [ "$(stat -c '%U %a' "$status")" = "ferry 644" ] ||
    fail "the $attempt status file is $(stat -c '%U %a' "$status"), not ferry's 644"
  [ "$(readlink "$link")" = "ferry/$instance.prom" ] || fail "no link $link to the status file"
  as_prometheus grep -q '^ferry_run_outcome{folder=.*,outcome="ok"} 1$' "$link" ||
    fail "the exporter's user cannot read the $attempt status file"
done
[ "$(layout)" = "drwxr-xr-x root root" ] || fail "the steps changed $textfiles: $(layout)"
[ "$(stat -c '%U %a' /var/lib/prometheus)" = "prometheus 755" ] || fail "the steps changed /var/lib/prometheus"

# The exporter as its service runs it, but for the collectors and the port.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
as_prometheus "$exporter" --collector.disable-defaults --collector.textfile \
  --web.listen-address "127.0.0.1:$port" >"$scratch/exporter.log" 2>&1 &
exporter_pid=$!
scrape() {
  for _ in $(seq 100); do
    curl -fsS "http://127.0.0.1:$port/metrics" >"$scratch/$1" 2>/dev/null && return 0
    kill -0 "$exporter_pid" 2>/dev/null || { cat "$scratch/exporter.log"; fail "the exporter ended"; }
    sleep 0.1
  done
  cat "$scratch/exporter.log"
  fail "no answer from the exporter"
}
has() {
  grep -qxF "$2" "$scratch/$1" ||
    { grep -v '^#' "$scratch/$1"; cat "$scratch/exporter.log"; fail "$1: no line $2"; }
}
scrape served
has served 'node_textfile_scrape_error 0'
folder=$(sed -n 's/^ferry_build_info{folder="\([^"]*\)",version="[^"]*"} 1$/\1/p' "$scratch/served")
[ "$folder" = "$work" ] || { grep -v '^#' "$scratch/served"; fail "no build info for $work"; }
has served "ferry_run_outcome{folder=\"$work\",outcome=\"ok\"} 1"
has served "ferry_runs_total{folder=\"$work\",outcome=\"ok\"} 2"
has served "ferry_files_total{action=\"upload\",folder=\"$work\",result=\"ok\"} 2"
grep -q "^node_textfile_mtime_seconds{file=\"$link\"} " "$scratch/served" || fail "no mtime of $link"

# Unreadable by the exporter's user, then gone with its link.
chmod 600 "$status"
scrape unreadable
has unreadable 'node_textfile_scrape_error 1'
! grep -q '^ferry_' "$scratch/unreadable" || fail "ferry's series served from an unreadable file"
rm "$status" "$link"
scrape missing
has missing 'node_textfile_scrape_error 0'
! grep -q '^ferry_' "$scratch/missing" || fail "ferry's series served without a file"
echo "Debian's exporter serves the unit's status file, node_textfile_scrape_error 0"

# The three scrapes, 15 minutes each, as Prometheus would store them under
# the scrape's instance and job, with the operator's list naming this folder.
value() { sed -n 's/^node_textfile_scrape_error \([01]\)$/\1/p' "$scratch/$1"; }
rules=$scratch/rules
mkdir "$rules"
cp "$source_dir/dist/prometheus/ferry.rules.yml" "$rules/"
cat >"$rules/list.yml" <<EOF
groups:
  - name: ferry-status-files
    rules:
      - record: ferry_status_file_expected
        expr: vector(1)
        labels: {instance: "h:9100", folder: '$folder'}
EOF
unreadable_summary="node_exporter on h:9100 cannot read a file of its textfile folder, where ferry's status files are"
cat >"$rules/test.yml" <<EOF
rule_files: [ferry.rules.yml, list.yml]
evaluation_interval: 1m
tests:
  - interval: 1m
    input_series:
      - series: 'node_textfile_scrape_error{instance="h:9100",job="node"}'
        values: '$(value served)x14 $(value unreadable)x14 $(value missing)x14'
      - series: 'ferry_build_info{folder="$folder",version="1",instance="h:9100",job="node"}'
        values: '1x14 stale _x28'
    alert_rule_test:
      - {eval_time: 14m, alertname: FerryStatusFileUnreadable, exp_alerts: []}
      - {eval_time: 14m, alertname: FerryStatusFileMissing, exp_alerts: []}
      - eval_time: 20m
        alertname: FerryStatusFileUnreadable
        exp_alerts:
          - exp_labels: {severity: warning, instance: "h:9100", job: node}
            exp_annotations:
              summary: "$unreadable_summary"
              description: "Its log names the file; the exporter's user must be able to read it."
      - eval_time: 40m
        alertname: FerryStatusFileUnreadable
        exp_alerts: []
      - eval_time: 40m
        alertname: FerryStatusFileMissing
        exp_alerts:
          - exp_labels: {severity: warning, instance: "h:9100", folder: '$folder'}
            exp_annotations:
              summary: "no status file of ferry in $folder is served on h:9100"
EOF
promtool test rules "$rules/test.yml" >"$scratch/promtool.out" 2>&1 ||
  { cat "$scratch/promtool.out"; fail "promtool test rules on the scrapes"; }
echo "promtool: FerryStatusFileUnreadable and FerryStatusFileMissing fire on the real scrapes"
