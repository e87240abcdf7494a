#!/usr/bin/env bash
# Times the picture codec's decoders against a plain read of the data files.
#
#   bench/codec-bench.sh [RUNS] [MIB]     (3 runs and 256 MiB of blobs by default)
#
# Builds a synthetic client pair of encoded gumps and items (codec_bench make:
# every picture made by the encoder, in bands of flat areas, noise, short runs
# and transparent stretches), then per run, with a warm page cache:
#   cat      cat gumpart.mul > /dev/null, then cat art.mul > /dev/null
#   decode   codec_bench decode of every used gump slot, then every art slot
#            (each picture decoded and discarded)
#   export   tilewright-cli export gump --all and export art --all (PNG files)
# and prints the median ratios decode/cat and export/cat, in wall time and in
# CPU time, and the peak memory (maximum resident set size). /usr/bin/time
# counts CPU time in 10 ms steps, close to what cat takes: for a finer CPU
# ratio use `perf stat -r 10 -e task-clock` on the same commands (KEEP=1 keeps
# the pair in $BENCH_OUT/codec). Target: decode <= 3 x cat,
# peak memory independent of the data file's size. Data goes to bench/out
# (ignored by git) unless BENCH_OUT names another folder, and is removed at the
# end unless KEEP=1.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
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
data=("$work/mulfiles/gumpart.mul" "$work/mulfiles/art.mul")
bytes=$(stat -c %s "${data[@]}" | awk '{s += $1} END {print s}')
echo "blobs: $bytes bytes ($((bytes >> 20)) MiB)"

# Each step runs under /usr/bin/time: wall time, CPU time (user + system) and
# peak memory. On a shared machine the CPU times compare the work itself; the
# wall times also hold the waits for a free core.
measure() { # measure NAME COMMAND...: appends "wall cpu peak" to $out/NAME.times
  local name=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$out/step.time" "$@" >/dev/null
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$out/step.time" >>"$out/$name.times"
}
sum_steps() { # the two lines a step's pair of commands left, as "wall cpu peak"
  tail -n 2 "$out/$1.times" | awk '{ w += $1; c += $2; if ($3 > p) p = $3 } END { printf "%.3f %.3f %d\n", w, c, p }'
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

rm -f "$out"/*.times "$out"/*.runs
# One untimed round first, so every step starts from a warm page cache.
cat "${data[@]}" >/dev/null
"$bench" decode "$work" gump >/dev/null
for ((run = 1; run <= runs; run++)); do
  measure cat cat "${data[0]}"
  measure cat cat "${data[1]}"
  measure decode "$bench" decode "$work" gump
  measure decode "$bench" decode "$work" art
  rm -rf "$work/pictures"
  measure export "$cli" -C "$work" export gump --all pictures
  measure export "$cli" -C "$work" export art --all pictures
  for step in cat decode export; do sum_steps $step >>"$out/$step.runs"; done
  printf 'run %d: wall / cpu seconds: cat %s / %s, decode %s / %s, export --all %s / %s\n' "$run" \
    $(for step in cat decode export; do tail -n 1 "$out/$step.runs" | awk '{ printf "%s %s ", $1, $2 }'; done)
done
pictures=$(find "$work/pictures" -name '*.png' | wc -l)

declare -A wall cpu
for step in cat decode export; do
  wall[$step]=$(awk '{print $1}' "$out/$step.runs" | median)
  cpu[$step]=$(awk '{print $2}' "$out/$step.runs" | median)
done
printf 'median wall: cat %.3f s, decode %.3f s, export --all %.3f s (%d PNG files)\n' "${wall[cat]}" "${wall[decode]}" "${wall[export]}" "$pictures"
printf 'median cpu:  cat %.3f s, decode %.3f s, export --all %.3f s\n' "${cpu[cat]}" "${cpu[decode]}" "${cpu[export]}"
awk -v dw="${wall[decode]}" -v cw="${wall[cat]}" -v dc="${cpu[decode]}" -v cc="${cpu[cat]}" \
  'BEGIN { printf "ratio decode/cat: %.2f wall, %.2f cpu (target <= 3.00)\n", dw / cw, dc / cc }'
awk -v ew="${wall[export]}" -v cw="${wall[cat]}" -v ec="${cpu[export]}" -v cc="${cpu[cat]}" \
  'BEGIN { printf "ratio export --all/cat: %.2f wall, %.2f cpu\n", ew / cw, ec / cc }'
printf 'peak memory: cat %d KiB, decode %d KiB, export --all %d KiB (data files %d MiB)\n' \
  "$(awk '{print $3}' "$out/cat.runs" | sort -n | tail -1)" \
  "$(awk '{print $3}' "$out/decode.runs" | sort -n | tail -1)" \
  "$(awk '{print $3}' "$out/export.runs" | sort -n | tail -1)" "$((bytes >> 20))"
[ "${KEEP:-0}" = 1 ] || rm -rf "$work" "$out"/*.times "$out"/*.runs "$out/step.time"
