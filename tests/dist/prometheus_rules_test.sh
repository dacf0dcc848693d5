#!/bin/sh
# The shipped alert rules: promtool checks them, and runs their unit tests
# (prometheus/*.test.yml beside this script; status_files.test.yml loads an
# operator's list of status files, status_files.list.yml, beside the rules).
# Fails, saying so, where promtool is not installed (scripts/setup --checks installs
# it).
#   prometheus_rules_test.sh RULES
set -eu
rules=$1
here=$(dirname "$0")
command -v promtool >/dev/null 2>&1 ||
  { echo "FAIL: promtool is not installed (Debian's prometheus package; scripts/setup --checks installs it)"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
promtool check rules "$rules"
# The tests name the rules file beside them.
cp "$rules" "$scratch/ferry.rules.yml"
cp "$here"/prometheus/*.yml "$scratch/"
promtool check rules "$scratch/status_files.list.yml"
promtool test rules "$scratch/ferry.rules.test.yml" "$scratch/status_files.test.yml"
