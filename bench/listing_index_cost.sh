#!/usr/bin/env bash
# What the listing's index (cert_listing) costs the writes and the database file: the statements
# that `add` and `apply` run, on 10,000 records as users have them (bench/lib/realistic_rows.sh),
# with the index and without it, side by side in one hyperfine run; the size of both files; and
# the one-off cost of building the index at the first start on an existing database.
#
# Each write runs as the program runs it: one statement, its own transaction (autocommit), 1,000 of
# them per measured command, through the sqlite3 shell on the same SQLite library.
#
# Usage: bench/listing_index_cost.sh [runs]   (default 10; Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/realistic_rows.sh
runs=${1:-10}
records=10000
writes=1000

scripts/install-deps.sh >/dev/null
scripts/build.sh >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_certificate_material "$work/material"

# Both databases start from the program's own schema; one loses the index before the rows go in.
install_program "$work/app" build/quillon
sqlite3 "$work/app/data/data.db" 'PRAGMA wal_checkpoint(TRUNCATE);' >/dev/null
cp "$work/app/data/data.db" "$work/without.db"
sqlite3 "$work/without.db" 'DROP INDEX cert_listing;'
cp "$work/app/data/data.db" "$work/with.db"
for db in with without; do
  fill_cert_rows "$work/$db.db" "$records" '%032x' 'n%d.example.test' \
    'https://acme.example.test/directory' "$work/material"
  sqlite3 "$work/$db.db" 'PRAGMA wal_checkpoint(TRUNCATE);' >/dev/null
done

# The statements, with their values written out as the program binds them.
now=$(date '+%Y-%m-%d %H:%M:%S')
sql_text() { sed "s/'/''/g" "$1"; }
key=$(sql_text "$work/material/key.pem")
chain=$(sql_text "$work/material/chain.pem")
end_next=$(date -u -d '+90 days' '+%Y-%m-%d %H:%M:%S +0000 UTC')
{
  for i in $(seq "$writes"); do
    printf "INSERT INTO cert (acme_directory,create_time,domains,order_expire,order_status,token,update_time) VALUES ('https://acme.example.test/directory','%s','new%d.example.test,www.new%d.example.test','2099-12-31 23:59:59','正常','%032x','%s');\n" \
      "$now" "$i" "$i" $((1000000 + i)) "$now"
  done
} >"$work/add_new.sql"
{
  for i in $(seq "$writes"); do
    printf "UPDATE cert SET acme_directory='https://acme.example.test/directory',domains='n%d.example.test,www.n%d.example.test',order_expire='2099-12-31 23:59:59',order_status='正常',update_time='%s' WHERE token='%032x';\n" \
      "$i" "$i" "$now" "$i"
  done
} >"$work/add_refresh.sql"
{
  for i in $(seq "$writes"); do
    printf "UPDATE cert SET apply_status='申请成功',cert='%s',end_time='%s',key='%s',start_time='%s',update_time='%s' WHERE token='%032x';\n" \
      "$chain" "$end_next" "$key" "$now" "$now" "$i"
  done
} >"$work/apply_save.sql"

# A fresh copy of a database before every measured run.
# shellcheck disable=SC2016  # the script's own arguments
printf '#!/bin/sh\nrm -f "$2" "$2-wal" "$2-shm" && cp "$1" "$2"\n' >"$work/reset"
chmod +x "$work/reset"
args=()
for what in add_new add_refresh apply_save; do
  for db in without with; do
    args+=(--command-name "$what ($db index)" --prepare "$work/reset $work/$db.db $work/run.db"
      "sqlite3 $work/run.db '.read $work/$what.sql'")
  done
done
hyperfine -N --runs "$runs" --export-json "$work/writes.json" "${args[@]}" >/dev/null

# The first start after the index came: the program builds it on the existing records.
hyperfine -N --runs "$runs" --export-json "$work/first.json" \
  --command-name "version (index exists)" --prepare "$work/reset $work/with.db $work/app/data/data.db" \
  "$work/app/quillon version" \
  --command-name "version (index built now)" --prepare "$work/reset $work/without.db $work/app/data/data.db" \
  "$work/app/quillon version" >/dev/null

describe_machine
echo "records: $records, statements per command: $writes, runs: $runs"
python3 - "$work" "$writes" <<'PY'
import json, os, statistics, sys
work, writes = sys.argv[1], int(sys.argv[2])
for db in ("without", "with"):
    print(f"database {db} index: {os.path.getsize(f'{work}/{db}.db') / 1048576:.2f} MiB")
print(f"{'command':26s} {'median ms':>10s} {'min-max ms':>19s} {'cpu ms (mean)':>14s} "
      f"{'per statement ms':>17s} {'cpu/statement ms':>17s}")
for r in json.load(open(f"{work}/writes.json"))["results"]:
    t = sorted(x * 1000 for x in r["times"])
    m = statistics.median(t)
    cpu = (r["user"] + r["system"]) * 1000
    print(f"{r['command']:26s} {m:10.1f} {t[0]:9.1f}-{t[-1]:9.1f} {cpu:14.1f} "
          f"{m / writes:17.3f} {cpu / writes:17.3f}")
for r in json.load(open(f"{work}/first.json"))["results"]:
    t = sorted(x * 1000 for x in r["times"])
    cpu = (r["user"] + r["system"]) * 1000
    print(f"{r['command']:26s} {statistics.median(t):10.1f} {t[0]:9.1f}-{t[-1]:9.1f} {cpu:14.1f}")
PY
