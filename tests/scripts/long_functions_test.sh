#!/bin/sh
# scripts/long-functions run on a small tree of its own: short functions and
# a long one that says why pass; a long function without a reason, also one
# whose head spans lines, that is a member defined in its class or that has
# C linkage, fails, named with its file and line.
#   long_functions_test.sh SCRIPT
set -eu
. "$(dirname "$0")/expect_failure.sh"
script=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

# body N: N statement lines.
body() { seq "$1" | sed 's/^/  x += 1;/'; }

fresh() {
  rm -rf "$tree"/*
  mkdir -p "$tree/scripts" "$tree/src/middle"
  cp "$script" "$tree/scripts/long-functions"
  { echo 'int shortOne(int x) {'; body 10; echo '  return x;'; echo '}'
    echo '// A table kept whole.'; echo '// Long function: one table, read top to bottom.'
    echo 'int table(int x) {'; body 80; echo '  return x;'; echo '}'
    echo 'const char* text = "{ not a body } ;";'
  } >"$tree/src/middle/ok.cpp"
}

# expect WHAT MESSAGE: the check fails, saying MESSAGE.
expect() { expect_failure "$1" "$2" "$tree/scripts/long-functions"; }

fresh
"$tree/scripts/long-functions" >/dev/null || { echo "FAIL: a tree that keeps the rule fails"; exit 1; }

fresh; { echo 'int longOne(int x) {'; body 61; echo '  return x;'; echo '}'; } >"$tree/src/middle/long.cpp"
expect "a long function without a reason" "src/middle/long.cpp:1: longOne has 62 lines, over 60"

fresh; { echo 'int spread(int x,'; echo '           int y) {'; body 70; echo '  return x + y;'; echo '}'
} >"$tree/src/middle/spread.cpp"
expect "a long function whose head spans lines" "spread has 71 lines"

fresh; { echo 'struct S {'; echo '  int member(int x) {'; body 65; echo '    return x;'; echo '  }'; echo '};'
} >"$tree/src/middle/member.h"
expect "a long member defined in its class" "member has 66 lines"

fresh; { echo 'extern "C" int linked(int x) {'; body 65; echo '  return x;'; echo '}'
  echo 'extern "C" {'; echo 'int inBlock(int x) {'; body 65; echo '  return x;'; echo '}'; echo '}'
} >"$tree/src/middle/linked.cpp"
expect "a long function of C linkage" "linked has 66 lines"
expect "a long function in a block of C linkage" "inBlock has 66 lines"

[ "$failures" -eq 0 ] || exit 1
echo "a long function is caught unless it says why"
