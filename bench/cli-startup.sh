#!/usr/bin/env bash
# Start-up of tilewright-cli against a minimal C++ program (one line on
# stdout), as ratios measured in one run by bench/runs.py (alternating, CPU
# time of each child from its rusage): `--version`, and `holes tile` on an
# index of one record, of tilewright-cli, which loads no Qt, and, on Linux,
# `--version` of tilewright-cli-qt, the program of the commands that need
# Qt, which loads what every command loaded when they were one program.
#   bench/cli-startup.sh [RUNS]     (20 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
if [ -z "${TILEWRIGHT_CLI:-}" ]; then
    [ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
    cmake --build build --target tilewright-cli >/dev/null
fi
cli=${TILEWRIGHT_CLI:-build/src/cli/tilewright-cli}
qt=$(dirname "$cli")/tilewright-cli-qt

out=${BENCH_OUT:-bench/out}/startup
rm -rf "$out"
mkdir -p "$out/work/mulfiles"
printf '#include <cstdio>\nint main() { std::puts("minimal 1.0"); }\n' >"$out/minimal.cpp"
${CXX:-c++} -O2 -o "$out/minimal" "$out/minimal.cpp"
printf '\377\377\377\377\0\0\0\0\0\0\0\0' >"$out/work/mulfiles/artidx.mul"
: >"$out/work/mulfiles/art.mul"

steps=("minimal=$out/minimal" "version=$cli --version" "holes=$cli -C $out/work holes tile")
[ -x "$qt" ] && steps+=("qt-version=$qt --version")
bench/runs.py --runs "$runs" --quiet "${steps[@]}"
rm -rf "$out"
