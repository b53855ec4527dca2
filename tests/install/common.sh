# shellcheck shell=bash disable=SC2034  # the variables are for the tests that source this
# Sourced by the install tests, with the program of the build as $1: the paths, a scratch
# directory removed at exit, and a check that counts failures.
set -euo pipefail
program="$(realpath "$1")"
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/srv/quillon"

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what="$1"
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
# Ends the test with the outcome of the checks.
finish() {
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
}
