#!/bin/sh
# scripts/doc-links run on a small tree of its own: links that lead to a file
# and a heading pass, and a link to a missing file or heading fails, named.
#   doc_links_test.sh SCRIPT
set -eu
. "$(dirname "$0")/expect_failure.sh"
script=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

fresh() {
  rm -rf "$tree"/*
  mkdir -p "$tree/scripts" "$tree/docs"
  cp "$script" "$tree/scripts/doc-links"
  cat >"$tree/README.md" <<'MD'
# ferry
See [config.json](docs/guide.md#configjson), [a run](#what-a-run-does),
[the page](docs/ferry.1) and [the web](https://example.org/x#y).
## What a run does
```sh
echo "[not a link](#nowhere)"
```
MD
  printf '# The guide\n## config.json\nBack to the [README](../README.md#ferry).\n' \
    >"$tree/docs/guide.md"
  : >"$tree/docs/ferry.1"
}

# expect WHAT MESSAGE: the check fails, saying MESSAGE.
expect() { expect_failure "$1" "$2" "$tree/scripts/doc-links"; }

fresh
"$tree/scripts/doc-links" || { echo "FAIL: links that all lead somewhere fail"; exit 1; }

fresh; sed -i 's/^## config.json$/## Settings/' "$tree/docs/guide.md"
expect "a heading renamed" "README.md:2: docs/guide.md#configjson: no heading #configjson in docs/guide.md"

fresh; rm "$tree/docs/ferry.1"
expect "a file gone" "README.md:3: docs/ferry.1: no file docs/ferry.1"

fresh; sed -i 's/#what-a-run-does/#what-runs/' "$tree/README.md"
expect "an anchor of the page itself" "no heading #what-runs in README.md"

[ "$failures" -eq 0 ] || exit 1
echo "links that lead somewhere pass, and a broken one is caught"
