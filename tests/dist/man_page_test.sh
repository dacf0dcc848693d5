#!/bin/sh
# The manual page has no complaint from the checkers on this machine:
# mandoc's lint and groff's warnings. Skipped when neither is installed.
#   man_page_test.sh PAGE
set -eu
page=$1
checked=""
if command -v mandoc >/dev/null 2>&1; then
  out=$(mandoc -T lint "$page" 2>&1) || true
  [ -z "$out" ] || { echo "mandoc -T lint:"; echo "$out"; exit 1; }
  checked="$checked mandoc"
fi
if command -v groff >/dev/null 2>&1; then
  out=$(groff -ww -man -z "$page" 2>&1) || { echo "groff failed: $out"; exit 1; }
  [ -z "$out" ] || { echo "groff -ww:"; echo "$out"; exit 1; }
  checked="$checked groff"
fi
[ -n "$checked" ] || { echo "SKIP: neither mandoc nor groff is installed"; exit 77; }
echo "clean under:$checked"
