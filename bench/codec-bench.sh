#!/usr/bin/env bash
# Times checking and exporting a whole client pair against plain work on the
# same files, each as a ratio measured in one run.
#
#   bench/codec-bench.sh [RUNS] [MIB]     (10 runs and 256 MiB of blobs by default)
#
# Builds a synthetic client pair of encoded gumps and items (codec_bench make:
# every picture made by the encoder, in bands of flat areas, noise, short runs
# and transparent stretches), then times with bench/runs.py, steps alternating
# from run to run, CPU time from each child's rusage:
#   cat         cat gumpart.mul, then cat art.mul (to /dev/null)
#   verify      tilewright-cli verify gump, then verify art
#   export-bmp  tilewright-cli export gump --all and art --all --format bmp
#   export-png  the same as PNG files
# and prints verify/cat (target <= 3 by wall and by CPU) and export-png /
# export-bmp (target <= 2 by wall), the peak memory of each, and the total size
# of the exported files. Data goes to bench/out (ignored by git) unless
# BENCH_OUT names another folder, and is removed at the end unless KEEP=1.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
mib=${2:-256}
out=${BENCH_OUT:-bench/out}
build=${BUILD_DIR:-build}

cmake -S . -B "$build" -G Ninja -DTILEWRIGHT_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target tilewright-cli codec_bench >/dev/null
cli=$build/src/cli/tilewright-cli
bench=$build/bench/codec/codec_bench

work=$out/codec
rm -rf "$work"
mkdir -p "$work"
echo "Building the synthetic client in $work ..."
"$bench" make "$work" "$mib"
gumps=$work/mulfiles/gumpart.mul
art=$work/mulfiles/art.mul
bytes=$(stat -c %s "$gumps" "$art" | awk '{s += $1} END {print s}')
echo "blobs: $bytes bytes ($((bytes >> 20)) MiB)"

echo "verify against cat ($runs runs):"
bench/runs.py --runs "$runs" \
  "cat=cat $gumps ;; cat $art" \
  "verify=$cli -C $work verify gump ;; $cli -C $work verify art"

export_all() { # the two exports of one format, as runs.py runs them
  echo "$cli -C $work export gump --all pictures --format $1 ;; $cli -C $work export art --all pictures --format $1"
}
echo "export --all as PNG against export --all as BMP ($runs runs):"
bench/runs.py --runs "$runs" --before "rm -rf '$work/pictures'" \
  "export-bmp=$(export_all bmp)" "export-png=$(export_all png)"
for format in bmp png; do
  rm -rf "$work/pictures"
  "$cli" -C "$work" export gump --all pictures --format $format
  "$cli" -C "$work" export art --all pictures --format $format
  printf 'export as %s: %d files, %d bytes\n' $format "$(find "$work/pictures" -type f | wc -l)" \
    "$(find "$work/pictures" -type f -printf '%s\n' | awk '{s += $1} END {print s}')"
done
[ "${KEEP:-0}" = 1 ] || rm -rf "$work"
