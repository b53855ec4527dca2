#!/usr/bin/env bash
# Whole-process timing of `quillon renew all` over records as users have them
# (bench/lib/realistic_rows.sh) whose certificate is still valid for most of a year: the pass a
# cron job makes. Each record costs one order lookup at the loopback certificate-service stand-in
# and ends in "证书未更新"; nothing is issued or deployed.
#
# Baselines measured in the same hyperfine run: the same lookups made by curl alone (one process,
# a new connection per lookup, as the program makes them) and, when given, an earlier build of the
# program on its own copy of the same records.
#
# Usage: bench/renew_all_bench.sh [runs] [records] [earlier-quillon]
#   (default 5 runs over 1,000 records; Release build; prints median, min-max, CPU, time per
#   record and peak memory)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/realistic_rows.sh
runs=${1:-5}
records=${2:-1000}
earlier=${3:-}

scripts/install-deps.sh >/dev/null
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_SANITIZE=OFF -DQUILLON_WERROR=OFF >/dev/null
cmake --build build-bench --target quillon quillon_lab -j "$(nproc)" >/dev/null

work=$(mktemp -d)
lab=""
trap 'if [ -n "$lab" ]; then kill "$lab" 2>/dev/null || true; wait "$lab" 2>/dev/null || true; fi
      rm -rf "$work"' EXIT

token_format='renew-bench-%06d'
name_format='r%d.example.test'
orders=()
for i in $(seq "$records"); do
  # shellcheck disable=SC2059
  name=$(printf "$name_format" "$i")
  # shellcheck disable=SC2059
  orders+=("$(printf "$token_format" "$i")=$name,www.$name")
done
start_lab build-bench/tests/quillon_lab "$work" "${orders[@]}"
lab=$LAB_PID

make_certificate_material "$work/material"
install_app() {
  local dir=$1 binary=$2
  install_program "$dir" "$binary"
  fill_cert_rows "$dir/data/data.db" "$records" "$token_format" "$name_format" \
    "$LAB_ACME_DIRECTORY" "$work/material"
}

programs=(new)
install_app "$work/new" build-bench/quillon
if [ -n "$earlier" ]; then
  install_app "$work/old" "$earlier"
  programs=(old new)
fi
for p in "${programs[@]}"; do check_renew_all_unchanged "$work/$p" "$records"; done

# The lookups alone: the same requests from one curl process, each on a new connection.
{
  echo 'silent'
  echo 'fail'
  echo 'header = "Connection: close"'
  echo "header = \"X-Quillon-Version: 1.0.0\""
  for i in $(seq "$records"); do
    # shellcheck disable=SC2059
    echo "url = \"$QUILLON_SERVICE_URL/DescribeRenewToken?renewToken=$(printf "$token_format" "$i")\""
    echo 'output = "/dev/null"'
  done
} >"$work/lookups.curl"
curl --config "$work/lookups.curl" || { echo "the lookups alone failed" >&2; exit 1; }

args=(--command-name "curl: the lookups alone" "curl --config $work/lookups.curl")
for p in "${programs[@]}"; do args+=(--command-name "$p: renew all" "$work/$p/quillon renew all"); done
hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/renew.json" "${args[@]}" >/dev/null
/usr/bin/time -f '%M' -o "$work/curl.rss" curl --config "$work/lookups.curl"

describe_machine
echo "records: $records (all unchanged, one service lookup each), runs: $runs"
rss_files=("$work/curl.rss")
for p in "${programs[@]}"; do rss_files+=("$work/$p/rss"); done
python3 - "$work/renew.json" "$records" "${rss_files[@]}" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
records = int(sys.argv[2])
print(f"{'command':24s} {'median s':>9s} {'min-max s':>15s} {'cpu s (mean)':>13s} "
      f"{'per record ms':>14s} {'cpu/record ms':>14s} {'peak RSS MiB':>13s}")
for r, rss_file in zip(results, sys.argv[3:]):
    t = sorted(r["times"])
    median = statistics.median(t)
    cpu = r["user"] + r["system"]
    rss = int(open(rss_file).read().split()[-1]) / 1024
    print(f"{r['command']:24s} {median:9.2f} {t[0]:7.2f}-{t[-1]:7.2f} {cpu:13.2f} "
          f"{median / records * 1000:14.2f} {cpu / records * 1000:14.2f} {rss:13.1f}")
PY
