#!/bin/sh
# scripts/layers run on a small tree of its own: a tree that keeps the rules
# passes, and each broken rule fails the check with its own message.
#   layers_test.sh SCRIPT
set -eu
script=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

# A fresh tree of three layers that keeps every rule.
fresh() {
  rm -rf "$tree"/*
  mkdir -p "$tree/scripts" "$tree/src" "$tree/docs"
  cp "$script" "$tree/scripts/layers"
  cat >"$tree/docs/layers.txt" <<'DECL'
layer top
files main.cpp
does the run

layer middle
files mid.* later.*
does the work

layer bottom
files base.* version.h.in
does the ground
DECL
  printf '#include "mid.h"\n#include "version.h"\n' >"$tree/src/main.cpp"
  printf '#include "base.h"\n' >"$tree/src/mid.h"
  printf '#include "mid.h"\n' >"$tree/src/mid.cpp"
  printf '// the ground\n' >"$tree/src/base.h"
  printf '#define V 1\n' >"$tree/src/version.h.in"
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
grep -qF '| middle | `mid.*` | the work |' "$tree/docs/developers-guide.md" ||
  { echo "FAIL: the table lists the wrong files:"; cat "$tree/docs/developers-guide.md"; exit 1; }

fresh; printf '\n' >"$tree/src/stray.h"
expect "a file in no layer" "src/stray.h is in no layer"

fresh; printf 'layer lowest\nfiles base.h\n' >>"$tree/docs/layers.txt"
expect "a file in two layers" 'src/base.h is in two layers: "bottom" and "lowest"'

fresh; printf '#include "mid.h"\n' >>"$tree/src/base.h"
expect "an include that reaches up" 'src/base.h (bottom) includes mid.h, of the higher layer "middle"'

fresh; printf '#include "later.h"\n' >>"$tree/src/mid.cpp"; printf '#include "mid.h"\n' >"$tree/src/later.h"
expect "a cycle between modules of one layer" "the includes form a cycle: later -> mid -> later"

fresh; { printf '// a long file\n'; seq 351 | sed 's/^/int x/;s/$/;/'; } >"$tree/src/mid.cpp"
expect "a long file that does not say why" "src/mid.cpp has 352 lines, over 350"
{ printf '// a long file\n// Long file: one table, kept whole.\n'; seq 351; } >"$tree/src/mid.cpp"
"$tree/scripts/layers" --check || { echo "FAIL: a long file that says why fails"; failures=$((failures + 1)); }

fresh; sed -i 's/the work/the play/' "$tree/docs/developers-guide.md"
expect "a table edited by hand" "layer table is not what docs/layers.txt says"

fresh; sed -i 's/the run/the whole run/' "$tree/docs/layers.txt"
expect "a declaration changed without writing the table" "layer table is not what"

[ "$failures" -eq 0 ] || exit 1
echo "every rule holds and every broken rule is caught"
