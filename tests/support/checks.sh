# Shared by the shell checks: a temporary folder removed at exit, fail to
# count a failed check, and finish NAME to report and set the exit status.
# Source it after setting -u.
failures=0
unset ZQ_MODEL
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "$1: all checks passed"
  exit 0
}
