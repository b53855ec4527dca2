#!/usr/bin/env bash
# scripts/install.sh into a temporary prefix: a fresh install, then an upgrade that must leave the
# database and the run log as they were, byte for byte.
#   install_test.sh QUILLON_PROGRAM
# shellcheck source=tests/install/common.sh
source "$(dirname "$0")/common.sh"

mode() { stat -c %a "$1"; }
has() { grep -qF -- "$2" <<<"$1"; }

install_with() {  # install_with BINARY ARGS...: output in $out, status in $status
  local binary="$1"
  shift
  status=0
  out="$(QUILLON_BINARY="$binary" "$repo/scripts/install.sh" "$@" 2>&1)" || status=$?
}

# Fresh install.
install_with "$program" "$prefix"
check "fresh install succeeds" [ "$status" -eq 0 ]
check "program installed with mode 755" [ "$(mode "$prefix/quillon")" = 755 ]
check "data/ created with mode 700" [ "$(mode "$prefix/data")" = 700 ]
check "logs/ created" [ "$(mode "$prefix/logs")" = 755 ]
check "says what it did" has "$out" "installed $prefix/quillon"
check "names the next step: add" has "$out" "$prefix/quillon add"
check "names the next step: the timer" has "$out" "scripts/install.sh --timer $prefix"

# The program runs in place and keeps its state beside itself, whatever the working directory.
(cd "$work" && "$prefix/quillon" list >/dev/null)
sqlite3 "$prefix/data/data.db" "INSERT INTO cert (token, domains, acme_directory, order_expire,
  order_status, apply_provider_config, deploy_provider_config, key, cert)
  VALUES ('kept-token-0000000001', 'kept.test', 'x', 'x', 'x', '', '', '', '')"
echo "[INFO] 2026-01-01 00:00:00 - an earlier run" >>"$prefix/logs/run.log"
db_sum="$(sha256sum <"$prefix/data/data.db")"
log_sum="$(sha256sum <"$prefix/logs/run.log")"

# Upgrade with a different program file (the same program with bytes appended).
cp "$program" "$work/quillon-next"
printf 'next release' >>"$work/quillon-next"
install_with "$work/quillon-next" "$prefix"
check "upgrade succeeds" [ "$status" -eq 0 ]
check "says it upgraded" has "$out" "upgraded $prefix/quillon"
check "the new program replaced the old one" cmp -s "$work/quillon-next" "$prefix/quillon"
check "no temporary file left" [ ! -e "$prefix/.quillon.new" ]
check "data/data.db kept byte for byte" [ "$(sha256sum <"$prefix/data/data.db")" = "$db_sum" ]
check "logs/run.log kept byte for byte" [ "$(sha256sum <"$prefix/logs/run.log")" = "$log_sum" ]
check "data/ still mode 700" [ "$(mode "$prefix/data")" = 700 ]
check "the upgraded program reads the kept record" \
  [ "$(cd "$work" && "$prefix/quillon" list | grep -c kept-token-0000000001)" -ge 1 ]

# Errors are plain.
install_with "$work/missing" "$prefix"
check "a missing program is refused" [ "$status" -eq 1 ]
check "and named" has "$out" "no program to install at $work/missing"
install_with "$program" "$work/with blank"
check "a prefix with a blank is refused" [ "$status" -eq 2 ]
check "nothing made for it" [ ! -e "$work/with blank" ]

# Without systemd the timer is a cron line. Where systemd runs, --timer would enable the units
# of this machine, so that part is left to the units test.
if [ -d /run/systemd/system ]; then
  echo "skipped: the cron line (systemd runs here)"
else
  install_with "$program" --timer "$prefix"
  check "--timer without systemd succeeds" [ "$status" -eq 0 ]
  check "--timer prints a cron line twice a day" grep -qE \
    "^ +[0-9]{1,2} [0-9]{1,2},[0-9]{1,2} \* \* \* $prefix/quillon renew all " <<<"$out"
fi

finish
