#!/usr/bin/env bash
# Release build; the program lands at build/quillon.
set -euo pipefail
cd "$(dirname "$0")/.."
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
[ -f build/CMakeCache.txt ] && generator=()
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DQUILLON_TESTS=OFF \
  -DQUILLON_SANITIZE=OFF -DQUILLON_WERROR=OFF
cmake --build build --target quillon -j "$(nproc)"
echo "built: $(pwd)/build/quillon"
