#!/bin/sh
# scripts/layers run on a small tree of its own: a tree that keeps the rules
# passes, and each broken rule fails the check with its own message.
#   layers_test.sh SCRIPT
set -eu
script=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

# A fresh tree of three layers, each its folder, that keeps every rule.
fresh() {
  rm -rf "$tree"/*
  mkdir -p "$tree/scripts" "$tree/src/top" "$tree/src/middle" "$tree/src/bottom" "$tree/docs"
  cp "$script" "$tree/scripts/layers"
  cat >"$tree/docs/layers.txt" <<'DECL'
layer top
folder top
does the run

layer middle
folder middle
does the work

layer bottom
folder bottom
does the ground
DECL
  printf '#include "middle/mid.h"\n#include "bottom/version.h"\n' >"$tree/src/top/main.cpp"
  printf '#include "bottom/base.h"\n' >"$tree/src/middle/mid.h"
  printf '#include "middle/mid.h"\n' >"$tree/src/middle/mid.cpp"
  printf '// the ground\n' >"$tree/src/bottom/base.h"
  printf '#define V 1\n' >"$tree/src/bottom/version.h.in"
  printf 'intro\n%s\n%s\nafter\n' '<!-- layers: written by scripts/layers from docs/layers.txt -->' \
    '<!-- end of layers -->' >"$tree/docs/developers-guide.md"
  "$tree/scripts/layers" --write
}

# expect WHAT MESSAGE: the check fails, saying MESSAGE.
expect() {
  if out=$("$tree/scripts/layers" --check 2>&1); then
    echo "FAIL: $1: the check passed"
    failures=$((failures + 1))
  elif ! printf '%s' "$out" | grep -qF -- "$2"; then
    echo "FAIL: $1: expected \"$2\", got:"
    echo "$out"
    failures=$((failures + 1))
  fi
}

fresh
"$tree/scripts/layers" --check || { echo "FAIL: a tree that keeps the rules fails"; exit 1; }
grep -qF '| middle | `src/middle/` | the work |' "$tree/docs/developers-guide.md" ||
  { echo "FAIL: the table names the wrong folder:"; cat "$tree/docs/developers-guide.md"; exit 1; }

fresh; printf '\n' >"$tree/src/stray.h"
expect "a file directly in src/" "src/stray.h is directly in src/, in no layer's folder"

fresh; mkdir "$tree/src/other"; printf '\n' >"$tree/src/other/stray.h"
expect "a file in a folder no layer declares" "src/other/stray.h is in other/, a folder no layer declares"

fresh; printf 'layer lowest\nfolder bottom\n' >>"$tree/docs/layers.txt"
expect "a folder of two layers" 'the folder bottom/ is declared by two layers: "bottom" and "lowest"'

fresh; printf '#include "middle/mid.h"\n' >>"$tree/src/bottom/base.h"
expect "an include that reaches up" \
  'src/bottom/base.h (bottom) includes middle/mid.h, of the higher layer "middle"'

fresh; printf '#include "mid.h"\n' >"$tree/src/middle/mid.cpp"
expect "an include without its folder" \
  'src/middle/mid.cpp includes "mid.h" without its folder: "middle/mid.h"'

fresh; printf '#include "middle/later.h"\n' >>"$tree/src/middle/mid.cpp"
printf '#include "middle/mid.h"\n' >"$tree/src/middle/later.h"
expect "a cycle between modules of one layer" \
  "the includes form a cycle: middle/later -> middle/mid -> middle/later"

fresh; { printf '// a long file\n'; seq 351 | sed 's/^/int x/;s/$/;/'; } >"$tree/src/middle/mid.cpp"
expect "a long file that does not say why" "src/middle/mid.cpp has 352 lines, over 350"
{ printf '// a long file\n// Long file: one table, kept whole.\n'; seq 351; } >"$tree/src/middle/mid.cpp"
"$tree/scripts/layers" --check || { echo "FAIL: a long file that says why fails"; failures=$((failures + 1)); }

fresh; sed -i 's/the work/the play/' "$tree/docs/developers-guide.md"
expect "a table edited by hand" "layer table is not what docs/layers.txt says"

fresh; sed -i 's/the run/the whole run/' "$tree/docs/layers.txt"
expect "a declaration changed without writing the table" "layer table is not what"

[ "$failures" -eq 0 ] || exit 1
echo "every rule holds and every broken rule is caught"
