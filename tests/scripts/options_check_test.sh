#!/bin/sh
# scripts/options-check run on a copy of the project's own manual page,
# operator's guide and options.cpp, and on the built binary's --help: the
# copy as it is passes, and an option taken out of any one place (or added
# to the code alone) fails the check, which names the option and the place.
#   options_check_test.sh SCRIPT SOURCE_DIR BINARY
set -eu
. "$(dirname "$0")/expect_failure.sh"
script=$1
source_dir=$2
binary=$3
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0
options_cpp=$(cd "$source_dir" && find src -name options.cpp | head -n 1)
[ -n "$options_cpp" ] || { echo "FAIL: no options.cpp under $source_dir/src"; exit 1; }
help_cpp=$(cd "$source_dir" && grep -rl '"Usage:' src --include='*.cpp' | sort | head -n 1)
[ -n "$help_cpp" ] || { echo "FAIL: no help text under $source_dir/src"; exit 1; }

# A fresh copy of the places, and a binary whose --help is the real one's.
fresh() {
  rm -rf "$tree"/*
  mkdir -p "$tree/scripts" "$tree/docs" "$tree/$(dirname "$options_cpp")"
  cp "$script" "$tree/scripts/options-check"
  cp "$source_dir/docs/ferry.1" "$source_dir/docs/operators-guide.md" "$tree/docs/"
  cp "$source_dir/$options_cpp" "$tree/$options_cpp"
  mkdir -p "$tree/$(dirname "$help_cpp")"
  cp "$source_dir/$help_cpp" "$tree/$help_cpp"
  "$binary" --help >"$tree/help"
  printf '#!/bin/sh\ncat "%s"\n' "$tree/help" >"$tree/ferry"
  chmod +x "$tree/ferry"
}

# expect WHAT MESSAGE [BINARY]: the check fails, saying MESSAGE.
expect() { expect_failure "$1" "$2" "$tree/scripts/options-check" ${3:+"$3"}; }

fresh
"$tree/scripts/options-check" "$tree/ferry" >/dev/null ||
  { echo "FAIL: the project's own places fail the check"; exit 1; }
"$tree/scripts/options-check" >/dev/null ||
  { echo "FAIL: the project's own places fail the check without a binary"; exit 1; }

fresh; sed -i '/^| `--ledger PATH` |/d' "$tree/docs/operators-guide.md"
expect "a row gone from the guide's table" \
  "--ledger is missing from the options table of docs/operators-guide.md" "$tree/ferry"

fresh; sed -i '/^\.BI \\-\\-retry\\-max\\-time " duration"$/d' "$tree/docs/ferry.1"
expect "an entry gone from the manual page" \
  "--retry-max-time is missing from the OPTIONS of docs/ferry.1" "$tree/ferry"

fresh; sed -i '/^      --fail /d' "$tree/help"
expect "a line gone from --help" "--fail is missing from" "$tree/ferry"
expect "a line gone from --help" "--help" "$tree/ferry"

fresh; sed -i '/"  -q, --quiet /d' "$tree/$help_cpp"
expect "a line gone from the help text, without a binary" \
  "--quiet is missing from the help text of $help_cpp"

fresh; printf 'const char* const kPlanted = "--planted";\n' >>"$tree/$options_cpp"
expect "an option the code knows and no document names" \
  "--planted is missing from the OPTIONS of docs/ferry.1" "$tree/ferry"
expect "an option the code knows and no document names" \
  "--planted is missing from the options table" "$tree/ferry"

fresh; sed -i 's/^## Options$/## Choices/' "$tree/docs/operators-guide.md"
expect "a guide without its options table" \
  "the options table of docs/operators-guide.md names no option" "$tree/ferry"

[ "$failures" -eq 0 ] || exit 1
echo "the project's options are in every place, and a missing one is caught"
