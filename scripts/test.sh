#!/usr/bin/env bash
# Installs what is missing (the program's needs and the tests' own), builds
# with the tests and the benchmark programs, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/test-deps.sh
scripts/build.sh -DTILEWRIGHT_TESTS=ON -DTILEWRIGHT_BENCHMARKS=ON
cd build
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j"$(nproc)" "$@"
