#!/usr/bin/env bash
# Builds the transfer benchmark and runs it: one file of MIB MiB (50 by
# default) uploaded to the encoding service and downloaded back, in active and
# passive mode; prints each time against a local copy and the peak memory
# growth of each, and fails if a transfer grew it by 8 MiB or more.
#   bench/transfer/run.sh [MIB]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -G Ninja -DTILEWRIGHT_BENCHMARKS=ON >/dev/null
cmake --build build --target transfer_bench >/dev/null
build/bench/transfer/transfer_bench "$@"
