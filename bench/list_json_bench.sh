#!/usr/bin/env bash
# `list -json` against `list` over 10,000 records as users have them (bench/lib/realistic_rows.sh:
# real keys and certificate chains in the rows), both in one hyperfine run on the same database,
# with `show -json` beside `show`. The JSON listing should take at most twice the table's time.
#
# Usage: bench/list_json_bench.sh [runs] [quillon]   (default 30 runs; a Release build)
# Without a program, scripts/build.sh builds one into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/realistic_rows.sh
runs=${1:-30}
program=${2:-}
records=10000

if [ -z "$program" ]; then
  scripts/install-deps.sh >/dev/null
  scripts/build.sh >/dev/null
  program=build/quillon
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_certificate_material "$work/material"
install_program "$work/app" "$program"
fill_cert_rows "$work/app/data/data.db" "$records" '%032x' 'n%d.example.test' \
  'https://acme.example.test/directory' "$work/material"
show_id=$((records / 2))

# The outputs are what they should be before they are timed.
"$work/app/quillon" list -json | python3 -c '
import json, sys
orders = json.load(sys.stdin)
assert len(orders) == '"$records"', len(orders)
assert all(o["not_after"] and o["has_deploy_config"] for o in orders)'
"$work/app/quillon" show "$show_id" -json | python3 -c '
import json, sys
order = json.load(sys.stdin)
assert order["deploy_config"][1]["password"] == "******", order'

describe_machine
echo "records: $records (key $(wc -c <"$work/material/key.pem") B, chain" \
  "$(wc -c <"$work/material/chain.pem") B each), runs: $runs"
echo "output: list $("$work/app/quillon" list | wc -c) B, list -json" \
  "$("$work/app/quillon" list -json | wc -c) B"

q="$work/app/quillon"
hyperfine -N --runs "$runs" --warmup 3 --export-json "$work/all.json" \
  --command-name "list" "$q list" \
  --command-name "list -json" "$q list -json" \
  --command-name "show $show_id" "$q show $show_id" \
  --command-name "show $show_id -json" "$q show $show_id -json" >/dev/null

python3 - "$work/all.json" <<'PY'
import json, statistics, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
print(f"{'command':16s} {'median ms':>10s} {'min-max ms':>17s} {'cpu ms (mean)':>14s}")
for name, r in results.items():
    t = sorted(x * 1000 for x in r["times"])
    cpu = (r["user"] + r["system"]) * 1000
    print(f"{name:16s} {statistics.median(t):10.2f} {t[0]:8.2f}-{t[-1]:8.2f} {cpu:14.2f}")
ratio = statistics.median(results["list -json"]["times"]) / statistics.median(results["list"]["times"])
print(f"list -json / list (medians): {ratio:.2f} ({'within' if ratio <= 2 else 'OVER'} the limit of 2)")
sys.exit(0 if ratio <= 2 else 1)
PY
