#!/usr/bin/env bash
# Builds the TLS download benchmark and runs it: one file of MIB MiB (200 by
# default) downloaded from the stand-in service plain and over TLS; prints the
# time of each, their ratio and the peak memory of the program during each.
#   bench/tls/run.sh [MIB]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -G Ninja -DTILEWRIGHT_BENCHMARKS=ON >/dev/null
cmake --build build --target tls_download_bench >/dev/null
build/bench/tls/tls_download_bench "$@"
