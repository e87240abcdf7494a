#!/usr/bin/env bash
# Times the picture codec's decoders against a plain read of the data files.
#
#   bench/codec-bench.sh [RUNS] [MIB]     (3 runs and 256 MiB of blobs by default)
#
# Builds a synthetic client pair of encoded gumps and items (codec_bench make:
# every picture made by the encoder, in bands of flat areas, noise, short runs
# and transparent stretches), then per run, with a warm page cache:
#   cat      cat gumpart.mul art.mul > /dev/null
#   decode   codec_bench decode of every used gump slot, then every art slot
#            (each picture decoded and discarded)
#   export   tilewright-cli export gump --all and export art --all (PNG files)
# and prints the median ratios decode/cat and export/cat and the peak memory
# (Maximum resident set size of /usr/bin/time -v). Target: decode <= 3 x cat,
# peak memory independent of the data file's size. Data goes to bench/out
# (ignored by git) unless BENCH_OUT names another folder, and is removed at the
# end unless KEEP=1.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
mib=${2:-256}
out=${BENCH_OUT:-bench/out}
build=${BUILD_DIR:-build}

[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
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

now() { date +%s.%N; }
elapsed() { awk -v a="$(now)" -v b="$1" 'BEGIN { printf "%.4f", a - b }'; }
peak() { awk -F': ' '/Maximum resident set size/ {print $2}' "$1"; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

cat_times=()
decode_times=()
export_times=()
decode_peaks=()
export_peaks=()
# One untimed round first, so every step starts from a warm page cache.
cat "${data[@]}" >/dev/null
"$bench" decode "$work" gump >/dev/null
for ((run = 1; run <= runs; run++)); do
  start=$(now)
  cat "${data[@]}" >/dev/null
  cat_times+=("$(elapsed "$start")")

  start=$(now)
  /usr/bin/time -v -o "$out/decode-gump.time" "$bench" decode "$work" gump >/dev/null
  /usr/bin/time -v -o "$out/decode-art.time" "$bench" decode "$work" art >/dev/null
  decode_times+=("$(elapsed "$start")")
  decode_peaks+=("$(peak "$out/decode-gump.time")" "$(peak "$out/decode-art.time")")

  rm -rf "$work/pictures"
  start=$(now)
  /usr/bin/time -v -o "$out/export-gump.time" "$cli" -C "$work" export gump --all pictures
  /usr/bin/time -v -o "$out/export-art.time" "$cli" -C "$work" export art --all pictures
  export_times+=("$(elapsed "$start")")
  export_peaks+=("$(peak "$out/export-gump.time")" "$(peak "$out/export-art.time")")

  printf 'run %d: cat %.3f s, decode %.3f s, export --all %.3f s\n' "$run" "${cat_times[-1]}" "${decode_times[-1]}" "${export_times[-1]}"
done
pictures=$(find "$work/pictures" -name '*.png' | wc -l)

c=$(median "${cat_times[@]}")
d=$(median "${decode_times[@]}")
e=$(median "${export_times[@]}")
printf 'median: cat %.3f s, decode %.3f s, export --all %.3f s (%d PNG files)\n' "$c" "$d" "$e" "$pictures"
awk -v d="$d" -v c="$c" 'BEGIN { printf "ratio decode/cat: %.2f (target <= 3.00)\n", d / c }'
awk -v e="$e" -v c="$c" 'BEGIN { printf "ratio export --all/cat: %.2f\n", e / c }'
printf 'peak memory: decode %d KiB, export --all %d KiB (data files %d MiB)\n' \
  "$(printf '%s\n' "${decode_peaks[@]}" | sort -n | tail -1)" \
  "$(printf '%s\n' "${export_peaks[@]}" | sort -n | tail -1)" "$((bytes >> 20))"
[ "${KEEP:-0}" = 1 ] || rm -rf "$work" "$out"/decode-*.time "$out"/export-*.time
