#!/usr/bin/env bash
# Issuance side by side with certbot: each obtains a certificate for 1 name and for 10 names from
# the same local Pebble (PEBBLE_VA_NOSLEEP=1, no nonce rejection, no authorization reuse) through
# HTTP-01 into a web root served on Pebble's validation port. Every run starts from nothing (new
# account, new order), the way a first issuance goes.
# Usage: bench/issuance_vs_certbot.sh [runs]   (default 5). Prints one line per run and medians.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

scripts/install-deps.sh >/dev/null
command -v certbot >/dev/null || {
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends certbot >/dev/null
}
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_SANITIZE=OFF -DQUILLON_WERROR=OFF >/dev/null
cmake --build build-bench --target quillon quillon_lab -j "$(nproc)" >/dev/null

work=$(mktemp -d)
names() { local n=$1 prefix=$2; for i in $(seq "$n"); do printf '%s%d.example.test ' "$prefix" "$i"; done; }
orders=()
for run in $(seq "$runs"); do
  for n in 1 10; do
    orders+=("benchq${n}x${run}xxxxxxxxxxxxxx=$(names "$n" "q${n}r${run}n" | xargs | tr ' ' ',')")
  done
done
PEBBLE_WFE_NONCEREJECT=0 PEBBLE_AUTHZREUSE=0 build-bench/tests/quillon_lab "$work/lab" "${orders[@]}" \
  >"$work/lab.log" 2>&1 &
lab=$!
trap 'kill "$lab" 2>/dev/null; wait "$lab" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 300); do [ -f "$work/lab/lab.env" ] && break; sleep 0.1; done
[ -f "$work/lab/lab.env" ] || { cat "$work/lab.log"; exit 1; }
set -a; . "$work/lab/lab.env"; set +a

measure() {  # label command...: appends "label wall cpu rss" to results
  local label=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$work/out" 2>&1 || { cat "$work/out"; exit 1; }
  read -r wall user sys rss <"$work/time"
  printf '%s %s %.2f %d\n' "$label" "$wall" "$(awk "BEGIN{print $user + $sys}")" "$rss" | tee -a "$work/results"
}

for run in $(seq "$runs"); do
  for n in 1 10; do
    token="benchq${n}x${run}xxxxxxxxxxxxxx"
    app="$work/app-$n-$run"; mkdir -p "$app"; cp build-bench/quillon "$app/"
    echo "$token" | "$app/quillon" add >/dev/null
    setup=""
    for name in $(names "$n" "q${n}r${run}n"); do setup+="{\"provider\":\"local\",\"webroot\":\"$LAB_WEBROOT\"}"$'\n'; done
    printf '%s' "$setup" >"$work/setup"
    measure "quillon-$n" sh -c "\"$app/quillon\" apply $token <\"$work/setup\""
    grep -q "申请证书成功" "$work/out" || { cat "$work/out"; exit 1; }

    domains=(); for name in $(names "$n" "c${n}r${run}n"); do domains+=(-d "$name"); done
    cb="$work/certbot-$n-$run"
    measure "certbot-$n" env REQUESTS_CA_BUNDLE="$VELA_CA_CERTIFICATES" certbot certonly \
      --non-interactive --agree-tos --register-unsafely-without-email --server "$LAB_ACME_DIRECTORY" \
      --config-dir "$cb/config" --work-dir "$cb/work" --logs-dir "$cb/logs" \
      --webroot -w "$LAB_WEBROOT" "${domains[@]}"
  done
done

python3 - "$work/results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    label, wall, cpu, rss = line.split()
    rows.setdefault(label, []).append((float(wall), float(cpu), int(rss) / 1024))
def med(label, i): return statistics.median(r[i] for r in rows[label])
def rng(label, i): return min(r[i] for r in rows[label]), max(r[i] for r in rows[label])
print(f"{'program':12s} {'wall s (min-max)':>22s} {'CPU s (min-max)':>22s} {'peak MiB (min-max)':>24s}")
for label in sorted(rows):
    w, c, m = (med(label, i) for i in range(3))
    (w0, w1), (c0, c1), (m0, m1) = (rng(label, i) for i in range(3))
    print(f"{label:12s} {w:7.2f} ({w0:.2f}-{w1:.2f})     {c:7.2f} ({c0:.2f}-{c1:.2f})     {m:8.1f} ({m0:.1f}-{m1:.1f})")
for n in (1, 10):
    q, c = f"quillon-{n}", f"certbot-{n}"
    print(f"ratio quillon/certbot, {n} name(s): wall {med(q,0)/med(c,0):.2f}  CPU {med(q,1)/med(c,1):.2f}  memory {med(q,2)/med(c,2):.2f}")
PY
