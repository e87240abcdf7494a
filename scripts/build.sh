#!/usr/bin/env bash
# Configures and builds into ./build (Ninja). Arguments go to cmake's configure
# step (-DTILEWRIGHT_TESTS=ON, ...); BUILD_TARGETS, when set, names the targets
# to build instead of all.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
cmake --build build ${BUILD_TARGETS:+--target $BUILD_TARGETS}
