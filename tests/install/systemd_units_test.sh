#!/usr/bin/env bash
# The systemd units as scripts/install.sh --timer writes them for a prefix, checked by
# systemd-analyze verify.
#   systemd_units_test.sh QUILLON_PROGRAM
# shellcheck source=tests/install/common.sh
source "$(dirname "$0")/common.sh"
units="$work/units"
skip=77

if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze not found (Debian package systemd)"
  exit "$skip"
fi
# A unit known to be sound tells whether systemd-analyze can work here at all.
mkdir -p "$work/reference"
printf '[Service]\nType=oneshot\nExecStart=/bin/true\n' >"$work/reference/reference.service"
if ! reference="$(systemd-analyze verify "$work/reference/reference.service" 2>&1)" ||
  [ -n "$reference" ]; then
  echo "skipped: systemd-analyze verify cannot run here: $reference"
  exit "$skip"
fi

out="$(QUILLON_BINARY="$program" QUILLON_SYSTEMD_DIR="$units" \
  "$repo/scripts/install.sh" --timer "$prefix" 2>&1)"
service="$units/quillon-renew.service"
timer="$units/quillon-renew.timer"
check "says where the units went" grep -qF "systemd units written to $units" <<<"$out"
check "the service runs renew all of the prefix" grep -qxF "ExecStart=$prefix/quillon renew all" "$service"
check "the service may write the prefix" grep -qxF "ReadWritePaths=$prefix" "$service"
check "no default prefix left" bash -c '! grep -q /opt/quillon "$@"' _ "$service" "$timer"
check "the timer catches up missed runs" grep -qxF "Persistent=true" "$timer"
check "the timer spreads its start" grep -qE "^RandomizedDelaySec=" "$timer"
check "units are mode 644" [ "$(stat -c %a "$service" "$timer" | sort -u)" = 644 ]

# verify exits 0 on unknown keys and only prints them: any output is a fault.
verify_status=0
verify_out="$(systemd-analyze verify "$service" "$timer" 2>&1)" || verify_status=$?
check "systemd-analyze verify succeeds" [ "$verify_status" -eq 0 ]
check "systemd-analyze verify has nothing to say" [ -z "$verify_out" ]
[ -z "$verify_out" ] || echo "$verify_out"

finish
