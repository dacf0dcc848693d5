#!/bin/sh
# scripts/layers run on a small tree of its own: a tree that keeps the rules
# passes, and each broken rule fails the check with its own message. The
# calls check reads objects compiled here from the tree's sources, with the
# C++ compiler CXX (c++ when unset).
#   layers_test.sh SCRIPT
set -eu
. "$(dirname "$0")/expect_failure.sh"
script=$1
cxx=${CXX:-c++}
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
calls file system

kind computing
everywhere
symbols mem* str* _GLOBAL_OFFSET_TABLE_ __stack_chk_fail __errno_location
kind file system
symbols open stat fstatat unlinkat close std::filesystem std::fstream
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

# A tree whose one call of the file system is the bottom layer's, and its
# objects, laid out as a CMake build lays them out.
fresh_built() {
  fresh
  printf '#include <sys/stat.h>\nint exists(const char* p);\n' >"$tree/src/bottom/base.h"
  printf '#include "bottom/base.h"\nint exists(const char* p) { struct stat st; return stat(p, &st) == 0; }\n' \
    >"$tree/src/bottom/base.cpp"
  printf '#include "bottom/base.h"\nint twice(int n);\n' >"$tree/src/middle/mid.h"
  printf '#include "middle/mid.h"\nint twice(int n) { return exists("x") ? 2 * n : n; }\n' \
    >"$tree/src/middle/mid.cpp"
  printf '#include "middle/mid.h"\nint main() { return twice(1); }\n' >"$tree/src/top/main.cpp"
}

# build: compiles every source of the tree into build/, as CMake would.
build() {
  for source in "$tree"/src/*/*.cpp; do
    name=${source#"$tree/src/"}
    mkdir -p "$tree/build/CMakeFiles/lib.dir/src/$(dirname "$name")"
    "$cxx" -std=c++20 -O2 -I"$tree/src" -c "$source" -o "$tree/build/CMakeFiles/lib.dir/src/$name.o"
  done
}

# expect_calls WHAT MESSAGE: the calls check fails, saying MESSAGE.
expect_calls() { expect_failure "$1" "$2" "$tree/scripts/layers" --calls "$tree/build"; }

# expect WHAT MESSAGE: the check fails, saying MESSAGE.
expect() { expect_failure "$1" "$2" "$tree/scripts/layers" --check; }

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

fresh; printf '#include "top/main.h"\n' >>"$tree/src/middle/mid.h"; printf '\n' >"$tree/src/top/main.h"
expect "an include that reaches up to the top" \
  'src/middle/mid.h (middle) includes top/main.h, of the higher layer "top"'

fresh_built; build
"$tree/scripts/layers" --calls "$tree/build" ||
  { echo "FAIL: a tree whose calls keep to their layers fails"; failures=$((failures + 1)); }

fresh_built
expect_calls "a tree not built" "src/middle/mid.cpp has no object in $tree/build: build it first"

fresh_built
printf '#include <fcntl.h>\nint opened() { return open("x", O_RDONLY); }\n' >>"$tree/src/middle/mid.cpp"
build
expect_calls "a call of the file system in the middle" \
  "src/middle/mid.cpp (middle) calls open, a call of file system, which middle/ may not make"

# The include check cannot see this one: the system's header comes in
# through a header of the bottom layer, which the middle may include.
fresh_built
printf 'int gone() { return unlinkat(0, "x", 0); }\n' >>"$tree/src/middle/mid.cpp"
printf '#include <fcntl.h>\n#include <unistd.h>\n' >>"$tree/src/bottom/base.h"
build
"$tree/scripts/layers" --check ||
  { echo "FAIL: the include check fails on a system header through another"; failures=$((failures + 1)); }
expect_calls "a call whose header comes in through another include" \
  "src/middle/mid.cpp (middle) calls unlinkat, a call of file system, which middle/ may not make"

# An inline function of a lower header is compiled into the object that
# uses it: its call counts for that object's folder.
fresh_built
printf 'inline int here() { struct stat st; return fstatat(0, "x", &st, 0); }\n' \
  >>"$tree/src/bottom/base.h"
sed -i 's/^#include <sys\/stat.h>/#include <fcntl.h>\n&/' "$tree/src/bottom/base.h"
printf 'int looked() { return here(); }\n' >>"$tree/src/middle/mid.cpp"
build
expect_calls "a call in an inline function of a lower header" \
  "src/middle/mid.cpp (middle) calls fstatat, a call of file system, which middle/ may not make"

# The standard library's ways to the disk are C++ names, but calls of the
# file system all the same.
for way in 'std::filesystem::remove("x")|std::filesystem' 'std::ofstream("x").good()|std::fstream'; do
  fresh_built
  printf '#include <filesystem>\n#include <fstream>\nbool gone() { return %s; }\n' "${way%|*}" \
    >>"$tree/src/middle/mid.cpp"
  build
  expect_calls "the standard library's ${way%|*}" \
    "src/middle/mid.cpp (middle) calls ${way#*|}, a call of file system, which middle/ may not make"
done

fresh_built
printf '#include <unistd.h>\nint who() { return static_cast<int>(getpid()); }\n' >>"$tree/src/bottom/base.cpp"
build
expect_calls "a call of no declared kind" \
  "src/bottom/base.cpp calls getpid, of no kind of calls docs/layers.txt declares"

[ "$failures" -eq 0 ] || exit 1
echo "every rule holds and every broken rule is caught"
