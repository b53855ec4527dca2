#!/usr/bin/env bash
# Every test: installs what is missing, checks the formatting, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and warnings as errors, and runs all tests through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "== format check"
mapfile -t sources < <(git ls-files -co --exclude-standard -- '*.h' '*.cpp')
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "unformatted files: run clang-format -i on the files above" >&2
  exit 1
fi

echo "== sanitizer build"
# ccache (when present) makes a rebuild in a fresh clone cheap: paths are taken relative to the
# checkout, so clones in other directories share the cache. The precompiled headers are cached
# too: ccache must be told that their defines and time macros are not part of a file's result,
# and that a header made a moment ago may be used.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
[ -f build-test/CMakeCache.txt ] && generator=()
cmake -S . -B build-test "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DQUILLON_SANITIZE=ON -DQUILLON_WERROR=ON -DQUILLON_PCH=ON
cmake --build build-test -j "$(nproc)"

echo "== tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Most tests spend their time waiting on servers and child processes (a full run keeps the cores
# about a third busy at one test per core), so two run per core.
ctest --test-dir build-test --output-on-failure -j "$(($(nproc) * 2))" --timeout 600

# libFuzzer targets (fuzz/): saved crash inputs replayed, then about 20 s of fuzzing each.
echo "== fuzzing"
if fuzz/run.sh --check >/dev/null 2>&1; then
  fuzz/run.sh 20
else
  echo "no clang++ able to compile C++23 <expected>: fuzzing skipped"
fi
