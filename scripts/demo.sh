#!/usr/bin/env bash
# The demo: installs what is needed, builds, starts the simulated rtl_tcp server with its built-in
# scene and runs the receiver against it. Arguments go to vireon (e.g. --tune 132.5 --am).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

port=${VIREON_DEMO_PORT:-1234}
build/tools/rtl_tcp_sim/rtl_tcp_sim --address 127.0.0.1 --port "$port" &
simulator=$!
trap 'kill "$simulator" 2>/dev/null; wait "$simulator" 2>/dev/null || true' EXIT

build/app/vireon --server 127.0.0.1 --port "$port" "$@"
