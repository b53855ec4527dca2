#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each for SECONDS seconds: first the
# saved crash inputs of fuzz/regressions/<target>/ once each, then fuzzing from the seeds of
# fuzz/corpus/<target>/. Exits non-zero when a target crashes, leaks, hangs or runs out of memory.
#
#   fuzz/run.sh [SECONDS] [TARGET...]   SECONDS defaults to 20; no TARGET means every target
#   fuzz/run.sh --check                 prints the clang++ it would use; fails when there is none
#
# Environment: QUILLON_FUZZ_BUILD  build directory (default build-fuzz)
#              QUILLON_FUZZ_JOBS   targets fuzzed at the same time (default 1)
#              CXX                 a clang++ to try first
# New corpus entries go to <build>/fuzz-work/<target>/corpus (kept between runs), crash inputs to
# <build>/fuzz-work/<target>/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."

# libstdc++ 12 offers <expected> only to compilers announcing C++20 concepts in full; Debian 12's
# clang 14 and 16 do not, clang 19 does.
find_clang() {
  local probe
  probe=$(mktemp -d)
  printf '#include <expected>\nstd::expected<int, int> e{1};\n' >"$probe/p.cpp"
  local candidate found=""
  for candidate in ${CXX:-} clang++-22 clang++-21 clang++-20 clang++-19 clang++-18 clang++-17 \
    clang++; do
    command -v "$candidate" >/dev/null || continue
    [[ $candidate == *clang* ]] || continue
    if "$candidate" -std=c++2b -fsyntax-only "$probe/p.cpp" 2>/dev/null; then
      found=$candidate
      break
    fi
  done
  rm -rf "$probe"
  [ -n "$found" ] && echo "$found"
}

if [ "${1:-}" = "--check" ]; then
  find_clang || { echo "no clang++ that compiles C++23 <expected> with this libstdc++" >&2; exit 1; }
  exit 0
fi

seconds=${1:-20}
[ $# -gt 0 ] && shift
build=${QUILLON_FUZZ_BUILD:-build-fuzz}
jobs=${QUILLON_FUZZ_JOBS:-1}
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

cxx=$(find_clang) || { echo "no clang++ that compiles C++23 <expected>: run scripts/install-deps.sh" >&2; exit 1; }
cc=${cxx/clang++/clang}

echo "== fuzz build ($cxx, $build)"
if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  # -O1 keeps the fuzzing fast; a Debug build keeps the libraries' assertions. libstdc++ 12 uses
  # get_temporary_buffer, which newer clang reports as deprecated.
  CC=$cc CXX=$cxx cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS="-Wno-deprecated-declarations" \
    -DQUILLON_SANITIZE=ON -DQUILLON_FUZZ=ON -DQUILLON_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j 2 --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
# Stack traces with names: the sanitizers take the symbolizer by its real path, not a symlink.
if symbolizer=$(command -v "llvm-symbolizer-${cxx##*-}" || command -v llvm-symbolizer); then
  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(readlink -f "$symbolizer")}
fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# run_target NAME: writes <work>/result as "NAME RESULT EXECUTIONS CORPUS COVERAGE".
run_target() {
  local name=$1
  local binary="$build/fuzz/fuzz_$name"
  local work="$build/fuzz-work/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  local log="$work/log"
  : >"$log"

  local regressions=()
  if [ -d "fuzz/regressions/$name" ]; then
    mapfile -t regressions < <(find "fuzz/regressions/$name" -type f | sort)
  fi
  if [ ${#regressions[@]} -gt 0 ] &&
    ! "$binary" -close_fd_mask=1 "${regressions[@]}" >>"$log" 2>&1; then
    echo "$name regression-crash 0 0 0" >"$work/result"
    return
  fi

  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -close_fd_mask=1 -artifact_prefix="$work/artifacts/")
  [ -f "fuzz/dict/$name.dict" ] && options+=(-dict="fuzz/dict/$name.dict")
  local seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  local result=ok
  "$binary" "${options[@]}" "$work/corpus" "${seeds[@]}" >>"$log" 2>&1 || result=crash
  local executions corpus coverage
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  corpus=$(find "$work/corpus" -type f | wc -l)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2 || true)
  echo "$name $result ${executions:-0} $corpus ${coverage:-0}" >"$work/result"
}

echo "== fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
running=0
for name in "${targets[@]}"; do
  rm -f "$build/fuzz-work/$name/result"
  run_target "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

failed=0
printf '%-22s %-18s %12s %8s %6s\n' target result executions corpus cov
for name in "${targets[@]}"; do
  work="$build/fuzz-work/$name"
  if [ ! -f "$work/result" ]; then
    echo "$name: no result (see $work/log)"
    failed=1
    continue
  fi
  read -r _ result executions corpus coverage <"$work/result"
  printf '%-22s %-18s %12s %8s %6s\n' "$name" "$result" "$executions" "$corpus" "$coverage"
  if [ "$result" != ok ]; then
    failed=1
    echo "---- $name: $work/log (crash inputs in $work/artifacts/)"
    grep -E 'ERROR|runtime error|property does not hold|SUMMARY|Test unit written|Running:' \
      "$work/log" | head -20 || true
  fi
done
exit "$failed"
