#!/usr/bin/env bash
# Issuance side by side with certbot: each obtains a certificate for 1 name and for 10 names from
# the same local Pebble (PEBBLE_VA_NOSLEEP=1, no nonce rejection, no authorization reuse) through
# HTTP-01 into a web root served on Pebble's validation port. Every run starts from nothing (new
# account, new order), the way a first issuance goes. quillon's certificate key is RSA-2048; certbot
# runs twice: with its default key (ECDSA P-256) and with an RSA-2048 key, the same work as quillon.
# Every run goes through strace, which sums the program's sleeps (the waits the protocol rules
# impose before polling authorizations, orders and certificates) to split wall time into those
# waits and the program's own time. (Only sleep calls are traced, through a seccomp filter: the
# program runs at full speed between them.)
# Usage: bench/issuance_vs_certbot.sh [runs]   (default 5). Prints one line per run and medians.
# QUILLON_LAB=path runs a lab program already built (say build-test/tests/quillon_lab): the lab
# only serves Pebble, the web root and the certificate service, it is not measured.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

scripts/install-deps.sh >/dev/null
if ! command -v certbot >/dev/null || ! command -v strace >/dev/null; then
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends certbot strace >/dev/null
fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_SANITIZE=OFF -DQUILLON_WERROR=OFF >/dev/null
lab_program=${QUILLON_LAB:-build-bench/tests/quillon_lab}
targets=(quillon); [ -n "${QUILLON_LAB:-}" ] || targets+=(quillon_lab)
cmake --build build-bench --target "${targets[@]}" -j "$(nproc)" >/dev/null

work=$(mktemp -d)
names() { local n=$1 prefix=$2; for i in $(seq "$n"); do printf '%s%d.example.test ' "$prefix" "$i"; done; }
orders=()
for run in $(seq "$runs"); do
  for n in 1 10; do
    orders+=("benchq${n}x${run}xxxxxxxxxxxxxx=$(names "$n" "q${n}r${run}n" | xargs | tr ' ' ',')")
  done
done
PEBBLE_WFE_NONCEREJECT=0 PEBBLE_AUTHZREUSE=0 "$lab_program" "$work/lab" "${orders[@]}" \
  >"$work/lab.log" 2>&1 &
lab=$!
trap 'kill "$lab" 2>/dev/null; wait "$lab" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 300); do [ -f "$work/lab/lab.env" ] && break; sleep 0.1; done
[ -f "$work/lab/lab.env" ] || { cat "$work/lab.log"; exit 1; }
set -a; . "$work/lab/lab.env"; set +a

measure() {  # label command...: appends "label wall cpu rss asleep" to results
  local label=$1; shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
    strace -f -qq --seccomp-bpf -T -e trace=nanosleep,clock_nanosleep -o "$work/strace" "$@" \
    >"$work/out" 2>&1 || { cat "$work/out"; exit 1; }
  read -r wall user sys rss <"$work/time"
  asleep=$(awk '{ if (match($0, /<[0-9.]+>$/)) s += substr($0, RSTART + 1, RLENGTH - 2) }
    END { printf "%.2f", s }' "$work/strace")
  printf '%s %s %.2f %d %s\n' "$label" "$wall" "$(awk "BEGIN{print $user + $sys}")" "$rss" "$asleep" |
    tee -a "$work/results"
}

# run_pair RUN N: quillon and both certbots for the orders of run RUN with N names.
run_pair() {
  local run=$1 n=$2
  token="benchq${n}x${run}xxxxxxxxxxxxxx"
  app="$work/app-$n-$run"; mkdir -p "$app"; cp build-bench/quillon "$app/"
  echo "$token" | "$app/quillon" add >/dev/null
  setup=""
  for name in $(names "$n" "q${n}r${run}n"); do setup+="{\"provider\":\"local\",\"webroot\":\"$LAB_WEBROOT\"}"$'\n'; done
  printf '%s' "$setup" >"$work/setup"
  measure "quillon-$n" sh -c "\"$app/quillon\" apply $token <\"$work/setup\""
  grep -q "申请证书成功" "$work/out" || { cat "$work/out"; exit 1; }

  for key in ecdsa rsa; do
    domains=(); for name in $(names "$n" "c${key}${n}r${run}n"); do domains+=(-d "$name"); done
    key_args=(); [ "$key" = rsa ] && key_args=(--key-type rsa --rsa-key-size 2048)
    cb="$work/certbot-$key-$n-$run"
    measure "certbot-$key-$n" env REQUESTS_CA_BUNDLE="$VELA_CA_CERTIFICATES" certbot certonly \
      --non-interactive --agree-tos --register-unsafely-without-email --server "$LAB_ACME_DIRECTORY" \
      --config-dir "$cb/config" --work-dir "$cb/work" --logs-dir "$cb/logs" "${key_args[@]}" \
      --webroot -w "$LAB_WEBROOT" "${domains[@]}"
  done
}

for run in $(seq "$runs"); do
  for n in 1 10; do run_pair "$run" "$n"; done
done

python3 - "$work/results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    label, wall, cpu, rss, asleep = line.split()
    wall, asleep = float(wall), float(asleep)
    rows.setdefault(label, []).append((wall, float(cpu), int(rss) / 1024, asleep, wall - asleep))
def med(label, i): return statistics.median(r[i] for r in rows[label])
def rng(label, i): return min(r[i] for r in rows[label]), max(r[i] for r in rows[label])
print("medians (min-max) over the runs; own = wall - asleep, per run")
print(f"{'program':16s} {'wall s':>18s} {'asleep s':>18s} {'own s':>18s} {'CPU s':>18s} {'peak MiB':>20s}")
for label in sorted(rows):
    cells = []
    for i, fmt in ((0, ".2f"), (3, ".2f"), (4, ".2f"), (1, ".2f"), (2, ".1f")):
        lo, hi = rng(label, i)
        cells.append(f"{med(label, i):{fmt}} ({lo:{fmt}}-{hi:{fmt}})")
    print(f"{label:16s} " + " ".join(f"{c:>18s}" for c in cells))
for n in (1, 10):
    q = f"quillon-{n}"
    for key in ("ecdsa", "rsa"):
        c = f"certbot-{key}-{n}"
        print(f"ratio quillon/certbot ({key} key), {n} name(s): wall {med(q,0)/med(c,0):.2f}  "
              f"own {med(q,4)/med(c,4):.2f}  CPU {med(q,1)/med(c,1):.2f}  memory {med(q,2)/med(c,2):.2f}")
PY
