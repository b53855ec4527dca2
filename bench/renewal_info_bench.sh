#!/usr/bin/env bash
# Whole-process timing of `quillon renew all` over records as users have them
# (bench/lib/realistic_rows.sh) of which none is due, at an authority that offers ACME Renewal
# Information: every record costs its order lookup at the certificate-service stand-in and one
# renewalInfo request for its own certificate (each record holds a leaf of its own, so that no
# answer serves two records), and ends in "证书未更新".
#
# Baseline in the same hyperfine run: the same program over the same records at an authority
# without renewalInfo (the certificate's dates decide, one warning line per record), and, when
# given, an earlier build of the program on the records without renewal information. Before each
# run the stored windows are dropped, so that every run asks once per certificate (a later run
# within Retry-After would ask nothing).
#
# Usage: bench/renewal_info_bench.sh [runs] [records] [quillon] [earlier-quillon]
#   (default 5 runs over 1,000 records; without a program a Release build is made; prints median,
#   min-max, CPU, time per record, peak memory and the ratio of the medians)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib/realistic_rows.sh
runs=${1:-5}
records=${2:-1000}
program=${3:-}
earlier=${4:-}

if [ -z "$program" ]; then
  scripts/install-deps.sh >/dev/null
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_SANITIZE=OFF \
    -DQUILLON_WERROR=OFF >/dev/null
  cmake --build build-bench --target quillon quillon_lab -j "$(nproc)" >/dev/null
  program=build-bench/quillon
  lab_binary=build-bench/tests/quillon_lab
else
  lab_binary=$(dirname "$program")/tests/quillon_lab
fi

work=$(mktemp -d)
lab=""
trap 'if [ -n "$lab" ]; then kill "$lab" 2>/dev/null || true; wait "$lab" 2>/dev/null || true; fi
      rm -rf "$work"' EXIT

name_format='r%d.example.test'
orders=()
for i in $(seq "$records"); do
  # shellcheck disable=SC2059
  name=$(printf "$name_format" "$i")
  orders+=("$(printf 'ari-bench-%06d' "$i")=$name,www.$name@ari")
  orders+=("$(printf 'plain-bench-%06d' "$i")=$name,www.$name@plain")
done
start_lab "$lab_binary" "$work" "${orders[@]}"
lab=$LAB_PID

# One leaf per record, all for the same key and under the same intermediate, each with its own
# serial number: its own renewal identifier.
make_certificate_material "$work/material"
(
  cd "$work/material"
  openssl req -new -key key.pem -out leaf.csr -subj '/CN=bench.example.test' 2>/dev/null
  openssl req -x509 -newkey rsa:2048 -noenc -days 1825 -keyout signer.key -out signer.pem \
    -subj '/C=CN/O=Bench Trust/CN=Bench RSA OV TLS CA 2026' \
    -addext 'basicConstraints=critical,CA:TRUE,pathlen:0' \
    -addext 'keyUsage=critical,digitalSignature,keyCertSign,cRLSign' 2>/dev/null
  seq "$records" | xargs -P "$(nproc)" -I{} openssl x509 -req -in leaf.csr -CA signer.pem \
    -CAkey signer.key -set_serial "0x{}$(openssl rand -hex 14)" -days 365 -sha256 \
    -extfile ca.ext -extensions leaf -out leaf-{}.pem 2>/dev/null
)
install_app() {
  local dir=$1 binary=$2 token_format=$3 directory=$4
  install_program "$dir" "$binary"
  fill_cert_rows "$dir/data/data.db" "$records" "$token_format" "$name_format" "$directory" \
    "$work/material"
  sqlite3 "$dir/data/data.db" "UPDATE cert SET cert =
    CAST(readfile(printf('$work/material/leaf-%d.pem', id)) AS TEXT) ||
    CAST(readfile('$work/material/signer.pem') AS TEXT)"
}

# One run checked line by line, with its peak memory, and the renewal windows it stored.
check_run() {
  local dir=$1 looked=$2
  check_renew_all_unchanged "$dir" "$records"
  local windows
  windows=$(sqlite3 "$dir/data/data.db" 'SELECT count(DISTINCT cert_id) FROM renewal_info' 2>/dev/null || echo 0)
  if [ "$windows" -ne "$looked" ]; then
    grep -m 3 WARN "$dir/logs/run.log" || true
    echo "$dir: expected $looked renewal windows, found $windows" >&2
    exit 1
  fi
}

install_app "$work/ari" "$program" 'ari-bench-%06d' "$LAB_ARI_DIRECTORY"
install_app "$work/plain" "$program" 'plain-bench-%06d' "$LAB_PLAIN_DIRECTORY"
check_run "$work/ari" "$records"
check_run "$work/plain" 0
names=(ari plain)
if [ -n "$earlier" ]; then
  install_app "$work/old" "$earlier" 'plain-bench-%06d' "$LAB_PLAIN_DIRECTORY"
  /usr/bin/time -f '%M' -o "$work/old/rss" "$work/old/quillon" renew all >/dev/null 2>&1
  names+=(old)
fi

# Before each run: no stored windows (the earlier build has no such table) and an empty run log.
args=()
for p in "${names[@]}"; do
  cat >"$work/$p/prepare.sh" <<PREPARE
#!/bin/sh
sqlite3 "$work/$p/data/data.db" 'DELETE FROM renewal_info' 2>/dev/null || true
: >"$work/$p/logs/run.log"
PREPARE
  chmod +x "$work/$p/prepare.sh"
  args+=(--command-name "$p: renew all" --prepare "$work/$p/prepare.sh" "$work/$p/quillon renew all")
done
hyperfine -N --runs "$runs" --warmup 1 --export-json "$work/renew.json" "${args[@]}" >/dev/null

describe_machine
echo "program: $program; records: $records (none due), runs: $runs"
rss_files=()
for p in "${names[@]}"; do rss_files+=("$work/$p/rss"); done
python3 - "$work/renew.json" "$records" "${rss_files[@]}" <<'PY'
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
records = int(sys.argv[2])
print(f"{'command':20s} {'median s':>9s} {'min-max s':>15s} {'cpu s (mean)':>13s} "
      f"{'per record ms':>14s} {'cpu/record ms':>14s} {'peak RSS MiB':>13s}")
medians = {}
for r, rss_file in zip(results, sys.argv[3:]):
    t = sorted(r["times"])
    median = statistics.median(t)
    medians[r["command"]] = median
    cpu = r["user"] + r["system"]
    rss = int(open(rss_file).read().split()[-1]) / 1024
    print(f"{r['command']:20s} {median:9.2f} {t[0]:7.2f}-{t[-1]:7.2f} {cpu:13.2f} "
          f"{median / records * 1000:14.2f} {cpu / records * 1000:14.2f} {rss:13.1f}")
ratio = medians["ari: renew all"] / medians["plain: renew all"]
print(f"with renewalInfo / without (medians): {ratio:.2f} (limit 2.00)")
PY
