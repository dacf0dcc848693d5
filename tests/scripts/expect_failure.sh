# Sourced by the scripts' own tests: expect_failure WHAT MESSAGE COMMAND...
# runs COMMAND and counts a failure in $failures unless it fails saying
# MESSAGE.
expect_failure() {
  what=$1 message=$2
  shift 2
  if out=$("$@" 2>&1); then
    echo "FAIL: $what: the check passed"
    failures=$((failures + 1))
  elif ! printf '%s' "$out" | grep -qF -- "$message"; then
    echo "FAIL: $what: expected \"$message\", got:"
    echo "$out"
    failures=$((failures + 1))
  fi
}
