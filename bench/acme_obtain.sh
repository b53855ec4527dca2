#!/usr/bin/env bash
# Obtains certificates for 1 and 10 names from a local Pebble through the ACME client and prints
# wall time, user+sys CPU time and peak memory of the client process (3 runs each).
# Usage: bench/acme_obtain.sh [build-dir]   (default: build-bench, a Release build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
log="$(mktemp)"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
  cmake --build "$build" --target bench_obtain -j2; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
rm -f "$log"
bin="$build/bench_obtain"

# The same Pebble knobs as the reference measurements: no validation sleep, no nonce
# rejection, no authorization reuse.
export PEBBLE_VA_NOSLEEP=1 PEBBLE_WFE_NONCEREJECT=0 PEBBLE_AUTHZREUSE=0

out="$(mktemp)"
"$bin" serve >"$out" &
server=$!
trap 'kill -TERM "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 100); do
  [[ -s "$out" ]] && break
  sleep 0.1
done
if ! read -r dir ca port <"$out"; then
  echo "Pebble did not start" >&2
  exit 1
fi

for names in 1 10; do
  for run in 1 2 3; do
    /usr/bin/time -f "names=$names run=$run: %e s wall, %U+%S s CPU, %M KB peak RSS" \
      "$bin" obtain "$dir" "$ca" "$port" "$names"
  done
done
