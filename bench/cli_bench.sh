#!/usr/bin/env bash
# Whole-process timings of `quillon version`, `quillon list` and `quillon show` over 10,000 records
# as users have them (bench/lib/realistic_rows.sh), each beside baselines measured in the same
# hyperfine run: /bin/true (process start-up) and, when given, an earlier build of the program on
# its own copy of the same records (for old-against-new figures).
#
# Usage: bench/cli_bench.sh [runs] [earlier-quillon]   (default 30 runs; Release build)
# An earlier build for comparison, for example of main:
#   git worktree add /tmp/quillon-main main && /tmp/quillon-main/scripts/build.sh
#   bench/cli_bench.sh 30 /tmp/quillon-main/build/quillon
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/realistic_rows.sh
runs=${1:-30}
earlier=${2:-}
records=10000

scripts/install-deps.sh >/dev/null
scripts/build.sh >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_certificate_material "$work/material"

# One directory per program, each with its own database of the same records: the program creates
# its schema at start-up (an earlier build without this build's index), then the rows go in.
install_app() {
  local dir=$1 binary=$2
  install_program "$dir" "$binary"
  fill_cert_rows "$dir/data/data.db" "$records" '%032x' 'n%d.example.test' \
    'https://acme.example.test/directory' "$work/material"
}
install_app "$work/new" build/quillon
programs=(new)
if [ -n "$earlier" ]; then
  install_app "$work/old" "$earlier"
  programs=(old new)
fi
show_id=$((records / 2))

db_mib() { awk -v b="$(stat -c %s "$1/data/data.db")" 'BEGIN { printf "%.1f", b / 1048576 }'; }
describe_machine
echo "records: $records (key $(wc -c <"$work/material/key.pem") B, chain" \
  "$(wc -c <"$work/material/chain.pem") B each), runs: $runs"
for p in "${programs[@]}"; do echo "database of $p: $(db_mib "$work/$p") MiB"; done

# Every command of one kind in one hyperfine run, so that the figures are comparable.
commands=()
names=()
add() { names+=("$1"); commands+=("$2"); }
add "/bin/true" "/bin/true"
for p in "${programs[@]}"; do
  add "$p: version" "$work/$p/quillon version"
  add "$p: list" "$work/$p/quillon list"
  add "$p: show $show_id" "$work/$p/quillon show $show_id"
done
args=()
for i in "${!commands[@]}"; do args+=(--command-name "${names[$i]}" "${commands[$i]}"); done
hyperfine -N --runs "$runs" --warmup 3 --export-json "$work/all.json" "${args[@]}" >/dev/null

# Peak memory of one run of each command.
for i in "${!commands[@]}"; do
  # shellcheck disable=SC2086
  /usr/bin/time -f '%M' -o "$work/rss.$i" ${commands[$i]} >/dev/null
done

python3 - "$work" "${#commands[@]}" <<'PY'
import json, statistics, sys
work, n = sys.argv[1], int(sys.argv[2])
results = json.load(open(f"{work}/all.json"))["results"]
print(f"{'command':22s} {'median ms':>10s} {'min-max ms':>17s} {'cpu ms (mean)':>14s} {'peak RSS MiB':>13s}")
for i, r in enumerate(results[:n]):
    t = sorted(x * 1000 for x in r["times"])
    cpu = (r["user"] + r["system"]) * 1000
    rss = int(open(f"{work}/rss.{i}").read().split()[-1]) / 1024
    print(f"{r['command']:22s} {statistics.median(t):10.2f} {t[0]:8.2f}-{t[-1]:8.2f} "
          f"{cpu:14.2f} {rss:13.1f}")
PY
