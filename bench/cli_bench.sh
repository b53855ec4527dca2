#!/usr/bin/env bash
# Whole-process timings of `quillon version` and `quillon list` over 10,000 records.
# Usage: bench/cli_bench.sh [runs]   (Release build; prints medians, min-max and peak memory)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}
records=10000

scripts/install-deps.sh >/dev/null
scripts/build.sh >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp build/quillon "$work/quillon"
"$work/quillon" version >/dev/null  # creates data/data.db next to the program

sqlite3 "$work/data/data.db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $records)
INSERT INTO cert (token, domains, acme_directory, order_expire, order_status, apply_status,
                  deploy_status, start_time, end_time, key, cert, create_time, update_time)
SELECT printf('%032x', i), printf('n%d.example.test,www.n%d.example.test', i, i),
       'https://acme.example.test/directory', '2027-06-30 23:59:59', '正常', '申请成功', '部署成功',
       '2026-12-01 00:00:00 +0000 UTC', printf('2027-03-%02d 00:00:00 +0000 UTC', 1 + i % 28),
       'KEY', 'CERT', '2026-12-01 00:00:00', '2026-12-01 00:00:00'
FROM n;
SQL

peak_kib() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "records: $records, runs: $runs"
for cmd in version list; do
  hyperfine --runs "$runs" --warmup 3 --export-json "$work/$cmd.json" -N "$work/quillon $cmd" >/dev/null
  python3 - "$work/$cmd.json" "$cmd" "$(peak_kib "$work/quillon" "$cmd")" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))["results"][0]
t = sorted(x * 1000 for x in r["times"])
cpu = (r["user"] + r["system"]) * 1000
print(f"{sys.argv[2]:8s} median {statistics.median(t):7.2f} ms  min {t[0]:7.2f} ms  max {t[-1]:7.2f} ms  "
      f"cpu(user+sys, mean) {cpu:7.2f} ms  peak RSS {int(sys.argv[3]) / 1024:6.1f} MiB")
PY
done
