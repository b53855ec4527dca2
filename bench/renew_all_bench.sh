#!/usr/bin/env bash
# Whole-process timing of `quillon renew all` over 1,000 records whose certificate is still valid
# for a year: the pass a cron job makes. Each record costs one order lookup at the loopback
# certificate-service stand-in and ends in "证书未更新"; nothing is issued or deployed.
# Usage: bench/renew_all_bench.sh [runs]   (default 5; Release build; prints median, min-max, CPU,
# time per record and peak memory)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
records=1000

scripts/install-deps.sh >/dev/null
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_SANITIZE=OFF -DQUILLON_WERROR=OFF >/dev/null
cmake --build build-bench --target quillon quillon_lab -j "$(nproc)" >/dev/null

work=$(mktemp -d)
lab=""
trap 'if [ -n "$lab" ]; then kill "$lab" 2>/dev/null || true; wait "$lab" 2>/dev/null || true; fi
      rm -rf "$work"' EXIT

token() { printf 'renew-bench-%06d' "$1"; }
domains() { printf 'r%d.example.test,www.r%d.example.test' "$1" "$1"; }
orders=()
for i in $(seq "$records"); do orders+=("$(token "$i")=$(domains "$i")"); done
build-bench/tests/quillon_lab "$work/lab" "${orders[@]}" >"$work/lab.log" 2>&1 &
lab=$!
for _ in $(seq 300); do [ -f "$work/lab/lab.env" ] && break; sleep 0.1; done
[ -f "$work/lab/lab.env" ] || { cat "$work/lab.log"; exit 1; }
set -a; . "$work/lab/lab.env"; set +a
export no_proxy=127.0.0.1,localhost,::1  # the lookups must stay on loopback

app="$work/app"
mkdir -p "$app"
cp build-bench/quillon "$app/quillon"
"$app/quillon" version >/dev/null  # creates data/data.db next to the program

# One self-signed certificate, valid for a year, shared by every record; the key in the PKCS#1
# form the program stores after an issuance.
openssl req -x509 -newkey rsa:2048 -days 365 -noenc -subj /CN=renew-bench.example.test \
  -keyout "$work/key8.pem" -out "$work/cert.pem" 2>/dev/null
openssl rsa -in "$work/key8.pem" -traditional -out "$work/key.pem" 2>/dev/null
utc() { date -u -d "$1" '+%Y-%m-%d %H:%M:%S +0000 UTC'; }
start=$(utc "$(openssl x509 -in "$work/cert.pem" -noout -startdate | cut -d= -f2)")
end=$(utc "$(openssl x509 -in "$work/cert.pem" -noout -enddate | cut -d= -f2)")
now=$(date '+%Y-%m-%d %H:%M:%S')

# The shape of a record after `add`, `apply` and `deploy`: the order as the service describes it,
# both configurations in their stored (compact, sorted) form, the certificate and its times.
sqlite3 "$app/data/data.db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $records)
INSERT INTO cert (token, domains, acme_directory, order_expire, order_status,
                  apply_provider_config, apply_status, deploy_provider_config, deploy_status,
                  create_time, update_time, key, cert, start_time, end_time)
SELECT printf('renew-bench-%06d', i), printf('r%d.example.test,www.r%d.example.test', i, i),
       '$LAB_ACME_DIRECTORY', '2099-12-31 23:59:59', '正常',
       printf('{"r%d.example.test":{"provider":"local","webroot":"$LAB_WEBROOT"},'
              || '"www.r%d.example.test":{"provider":"local","webroot":"$LAB_WEBROOT"}}', i, i),
       '申请成功',
       printf('[{"afterCmd":"","beforeCmd":"","certPath":"$work/out/r%d/cert.pem",'
              || '"keyPath":"$work/out/r%d/key.pem","provider":"localhost"}]', i, i),
       '部署成功', '$now', '$now',
       CAST(readfile('$work/key.pem') AS TEXT), CAST(readfile('$work/cert.pem') AS TEXT),
       '$start', '$end'
FROM n;
SQL

# One run checked line by line, with its peak memory.
/usr/bin/time -f '%M' -o "$work/rss" "$app/quillon" renew all >"$work/out" 2>&1 ||
  { tail -n 20 "$work/out"; echo "renew all failed" >&2; exit 1; }
skipped=$(grep -c '证书有效期大于30天, 无需申请' "$work/out" || true)
unchanged=$(grep -cx '证书未更新' "$work/out" || true)
lines=$(wc -l <"$work/out")
if [ "$skipped" -ne "$records" ] || [ "$unchanged" -ne "$records" ] ||
  [ "$lines" -ne $((2 * records)) ]; then
  grep -v -e '证书有效期大于30天, 无需申请' -e '^证书未更新$' "$work/out" | head -n 20
  echo "expected $records records unchanged, got $unchanged of $lines lines" >&2
  exit 1
fi

hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/renew.json" \
  "$app/quillon renew all" >/dev/null

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "records: $records (all unchanged, one service lookup each), runs: $runs"
python3 - "$work/renew.json" "$records" "$(tail -n 1 "$work/rss")" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))["results"][0]
records = int(sys.argv[2])
t = sorted(r["times"])
median = statistics.median(t)
cpu = r["user"] + r["system"]
print(f"renew all  median {median:6.2f} s  min {t[0]:6.2f} s  max {t[-1]:6.2f} s  "
      f"cpu(user+sys, mean) {cpu:6.2f} s (user {r['user']:.2f}, sys {r['system']:.2f})")
print(f"per record median {median / records * 1000:6.2f} ms  cpu {cpu / records * 1000:6.2f} ms")
print(f"peak RSS   {int(sys.argv[3]) / 1024:6.1f} MiB")
verdict = "met" if t[-1] < 5 else "met by the median" if median < 5 else "NOT met"
print(f"goal: under 5 s for {records} records: {verdict}")
PY
