#!/usr/bin/env bash
# Builds the listing benchmark and runs it: the main window lists a scripted
# server's folder of NAMES names (200000 by default) and reports the peak
# memory, the time the Search took and the longest pause of the window's
# event loop meanwhile.
#   bench/listing/run.sh [NAMES]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -G Ninja -DTILEWRIGHT_BENCHMARKS=ON >/dev/null
cmake --build build --target listing_bench >/dev/null
QT_QPA_PLATFORM=offscreen build/bench/listing/listing_bench "$@"
