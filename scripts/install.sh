#!/usr/bin/env bash
# Installs quillon as PREFIX/quillon (default /opt/quillon) with PREFIX/data/ (mode 0700) and
# PREFIX/logs/: the program keeps its database and run log beside itself. Run it again to upgrade:
# the program is replaced, data/ and logs/ are left as they are.
#
#   scripts/install.sh [--timer] [PREFIX]
#
#   --timer   also schedule `quillon renew all` twice a day: installs and enables the systemd
#             units of packaging/systemd/ where systemd runs, else prints the equivalent cron line.
#
# Environment:
#   QUILLON_BINARY       install this already built program instead of building a Release build
#                        with scripts/build.sh
#   QUILLON_SYSTEMD_DIR  with --timer: write the units into this directory instead of
#                        /etc/systemd/system and leave enabling them to you (staging, packaging)
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
  echo "usage: scripts/install.sh [--timer] [PREFIX]" >&2
  exit 2
}

timer=false
prefix=""
for arg in "$@"; do
  case "$arg" in
    --timer) timer=true ;;
    -h | --help) sed -n '2,15s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) usage ;;
    *) [ -z "$prefix" ] || usage; prefix="$arg" ;;
  esac
done
prefix="$(realpath -m -- "${prefix:-/opt/quillon}")"
# The prefix goes into unit files and a cron line: keep it to characters neither needs to quote.
if [[ ! "$prefix" =~ ^[A-Za-z0-9._/+-]+$ ]]; then
  echo "install: PREFIX may hold only letters, digits and . _ - + /: $prefix" >&2
  exit 2
fi

fail() {
  echo "install: $*" >&2
  exit 1
}

# The program to install.
if [ -n "${QUILLON_BINARY:-}" ]; then
  binary="$QUILLON_BINARY"
else
  "$repo/scripts/build.sh"
  binary="$repo/build/quillon"
fi
if [ ! -f "$binary" ] || [ ! -x "$binary" ]; then fail "no program to install at $binary"; fi

mkdir -p -- "$prefix" || fail "cannot create $prefix (run as root, or choose a PREFIX you own)"
[ -w "$prefix" ] || fail "cannot write to $prefix (run as root, or choose a PREFIX you own)"

# A new file renamed over the old one: a run in progress keeps the program it started with.
upgrade=false
[ -e "$prefix/quillon" ] && upgrade=true
install -m 0755 -- "$binary" "$prefix/.quillon.new"
mv -f -- "$prefix/.quillon.new" "$prefix/quillon"

# data/ holds keys and credentials: only the owner may enter it. An existing one is not touched.
data_note="kept as it was"
if [ ! -d "$prefix/data" ]; then
  mkdir -m 0700 -- "$prefix/data"
  data_note="created, mode 0700"
elif [ "$(stat -c %a -- "$prefix/data")" != 700 ]; then
  data_note="kept as it was; warning: its mode is $(stat -c %a -- "$prefix/data"), 700 is advised"
fi
logs_note="kept as it was"
if [ ! -d "$prefix/logs" ]; then
  mkdir -m 0755 -- "$prefix/logs"
  logs_note="created"
fi

if $upgrade; then echo "upgraded $prefix/quillon"; else echo "installed $prefix/quillon"; fi
echo "  $("$prefix/quillon" version)"
echo "  data: $prefix/data ($data_note)"
echo "  logs: $prefix/logs ($logs_note)"

# The units with the install prefix in place of the default one.
write_units() {
  local dir="$1" unit
  mkdir -p -- "$dir"
  for unit in quillon-renew.service quillon-renew.timer; do
    sed "s#/opt/quillon#$prefix#g" "$repo/packaging/systemd/$unit" >"$dir/.$unit.new"
    chmod 0644 -- "$dir/.$unit.new"
    mv -f -- "$dir/.$unit.new" "$dir/$unit"
  done
}

schedule() {
  if [ -n "${QUILLON_SYSTEMD_DIR:-}" ]; then
    write_units "$QUILLON_SYSTEMD_DIR"
    echo "       systemd units written to $QUILLON_SYSTEMD_DIR (not enabled)"
    return
  fi
  if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
    [ -w /etc/systemd/system ] || fail "cannot write to /etc/systemd/system (run as root)"
    write_units /etc/systemd/system
    systemctl daemon-reload
    systemctl enable --now quillon-renew.timer
    echo "       timer enabled: quillon-renew.timer runs '$prefix/quillon renew all' twice a day"
    echo "       next run: systemctl list-timers quillon-renew.timer"
    echo "       last run: journalctl -u quillon-renew"
    return
  fi
  # No systemd here: a cron line at a minute and hours drawn now, so that installs spread out.
  local minute=$((RANDOM % 60)) hour=$((RANDOM % 12))
  echo "       systemd does not run here; add this line with 'crontab -e' (as the owner of $prefix):"
  echo "       $minute $hour,$((hour + 12)) * * * $prefix/quillon renew all >>$prefix/logs/renew.out 2>&1"
}

echo
echo "next steps:"
echo "  1. add an order, then issue and deploy its certificate once (the first run asks for the"
echo "     validation method of each domain and for the deployment targets):"
echo "       $prefix/quillon add"
echo "       $prefix/quillon renew TOKEN"
echo "  2. renew by itself twice a day:"
if $timer; then
  schedule
else
  echo "       scripts/install.sh --timer $prefix"
fi
