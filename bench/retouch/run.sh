#!/usr/bin/env bash
# Builds the retouch benchmark with optimisation and runs it over a 4096 x 4096 picture.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -G Ninja -DTILEWRIGHT_BENCHMARKS=ON >/dev/null
cmake --build build --target retouch_bench >/dev/null
build/bench/retouch/retouch_bench "$@"
