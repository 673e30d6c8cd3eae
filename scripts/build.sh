#!/usr/bin/env bash
# Configures and builds into build/ (warnings are errors): everything, or only the CMake targets
# named as arguments (the demo builds just the program and the simulator).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIREON_WERROR=ON >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build build -j "$(nproc)" "${targets[@]}"
