#!/usr/bin/env bash
# The slot browser on a synthetic 65,536-slot art pair built with the encoder:
# time from making the window (index read) to the first painted thumbnails, a
# scroll from the first row to the last, and peak memory, with thumbnails on
# and off, against the empty window; then on 300 fully transparent 4096 x 4096
# items and gumps, a slot selected with its finished file. Needs xvfb-run
# (Debian package xvfb).
#   bench/browser/run.sh [MiB of blobs, default 256] [work folder, default /tmp/tilewright-browser-bench]
set -euo pipefail
cd "$(dirname "$0")/../.."
mib=${1:-256}
work=${2:-/tmp/tilewright-browser-bench}
cmake -S . -B build -G Ninja -DTILEWRIGHT_BENCHMARKS=ON >/dev/null
cmake --build build --target browser_bench >/dev/null
bench=build/bench/browser/browser_bench

if [ ! -f "$work/pair-$mib/mulfiles/art.mul" ]; then
  echo "building the pair ($mib MiB of blobs) in $work/pair-$mib"
  "$bench" make "$work/pair-$mib" "$mib"
fi
mkdir -p "$work/empty"
echo "data file: $(du -m "$work/pair-$mib/mulfiles/art.mul" | cut -f1) MiB"

run() { xvfb-run -a -s "-screen 0 1280x1024x24" "$bench" run "$@"; }
empty=$(run "$work/empty" off)
off=$(run "$work/pair-$mib" off)
on=$(run "$work/pair-$mib" on)
value() { echo "$1" | awk -v k="$2" '$1 == k { print $2 }'; }

echo "thumbnails on:  $(echo "$on" | tr '\n' ' ')"
echo "thumbnails off: $(echo "$off" | tr '\n' ' ')"
echo "empty window:   $(echo "$empty" | tr '\n' ' ')"
base=$(value "$empty" peak_kib)
printf 'first thumbnails painted %.0f ms after making the window (target 300 ms); first page complete %.0f ms\n' \
  "$(value "$on" first_thumbnails_ms)" "$(value "$on" first_page_complete_ms)"
printf 'scroll over %s pages: %.0f ms with thumbnails (slowest page %.0f ms), %.0f ms without\n' \
  "$(value "$on" pages)" "$(value "$on" scroll_ms)" "$(value "$on" slowest_page_ms)" "$(value "$off" scroll_ms)"
printf 'peak memory above the empty window: %d MiB with thumbnails, %d MiB without (target 100 MiB)\n' \
  $(( ($(value "$on" peak_kib) - base) / 1024 )) $(( ($(value "$off" peak_kib) - base) / 1024 ))

# Careless exports: 300 fully transparent 4096 x 4096 items, then gumps, in
# both folders, one selected with its finished file beside it.
for kind in item gump; do
  if [ ! -f "$work/large-$kind/newmulfiles/$( [ $kind = item ] && echo art.mul || echo gumpart.mul)" ]; then
    "$bench" make-large "$work/large-$kind" "$kind" >/dev/null
  fi
  if [ $kind = item ]; then large=$(run "$work/large-$kind" on art 04000.item)
  else large=$(run "$work/large-$kind" on gump 00000.gump); fi
  echo "large ${kind}s: $(echo "$large" | tr '\n' ' ')"
  printf 'large %ss: first thumbnails %.0f ms after making the window (index read and selection included), first page %.0f ms; the selection alone %.0f ms\n' \
    "$kind" "$(value "$large" first_thumbnails_ms)" "$(value "$large" first_page_complete_ms)" "$(value "$large" selection_ms)"
  printf 'large %ss: peak above the empty window %d MiB with the selection and the first page, %d MiB after the scroll (target 100 MiB)\n' \
    "$kind" $(( ($(value "$large" peak_after_showing_kib) - base) / 1024 )) $(( ($(value "$large" peak_kib) - base) / 1024 ))
done
