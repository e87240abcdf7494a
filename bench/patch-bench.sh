#!/usr/bin/env bash
# Times `tilewright-cli patch gump` against `cp --reflink=never` of the same two
# files on a synthetic client pair of 65,536 records and a 512 MiB data file.
#
#   bench/patch-bench.sh [RUNS] [DATA_MIB]     (5 runs and 512 MiB by default)
#
# Runs alternate between cp and the patch; both go through /usr/bin/time -v, so
# they carry the same overhead. Prints each run, the median ratio patch/cp and
# the patch's peak memory. Target: ratio <= 1.3, peak < 64 MiB + patched blobs.
# Data goes to bench/out (ignored by git) unless BENCH_OUT names another folder,
# and is removed at the end unless KEEP=1.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
data_mib=${2:-512}
out=${BENCH_OUT:-bench/out}
cli=${TILEWRIGHT_CLI:-build/src/cli/tilewright-cli}

if [ -z "${TILEWRIGHT_CLI:-}" ]; then
  [ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target tilewright-cli >/dev/null
fi

work=$out/work
copy=$out/copy
rm -rf "$work" "$copy"
mkdir -p "$work" "$copy"
echo "Building the synthetic client in $work ..."
patched=$(/usr/bin/python3 bench/make-client.py "$work" "$data_mib")
echo "data file $(stat -c %s "$work/mulfiles/gumpart.mul") bytes, patched blobs $patched bytes"

now() { date +%s.%N; }
sub() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a / b }'; }
patch_times=()
cp_times=()
peaks=()
# One untimed round of each first, so both start from a warm page cache.
cp --reflink=never "$work/mulfiles/gumpidx.mul" "$work/mulfiles/gumpart.mul" "$copy/"
"$cli" -C "$work" patch gump
for ((run = 1; run <= runs; run++)); do
  for step in cp patch; do
    # Alternate which goes first so neither always follows the other.
    if (( run % 2 == 0 )); then step=$([ "$step" = cp ] && echo patch || echo cp); fi
    rm -f "$copy"/* "$work"/newmulfiles/*
    sync
    if [ "$step" = cp ]; then
      start=$(now)
      /usr/bin/time -v -o "$out/cp.time" cp --reflink=never "$work/mulfiles/gumpidx.mul" "$work/mulfiles/gumpart.mul" "$copy/"
      cp_times+=("$(sub "$(now)" "$start")")
    else
      start=$(now)
      /usr/bin/time -v -o "$out/patch.time" "$cli" -C "$work" patch gump
      patch_times+=("$(sub "$(now)" "$start")")
      peaks+=("$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/patch.time")")
    fi
  done
  printf 'run %d: cp %.3f s, patch %.3f s, patch peak %d KiB\n' "$run" "${cp_times[-1]}" "${patch_times[-1]}" "${peaks[-1]}"
done

cmp -s "$work/mulfiles/gumpart.mul" "$work/newmulfiles/gumpart.mul" && echo "warning: the new data file equals the source"

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratios=()
for ((i = 0; i < runs; i++)); do
  ratios+=("$(div "${patch_times[i]}" "${cp_times[i]}")")
done
peak=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
limit=$(( (64 << 10) + patched / 1024 ))
printf 'median: cp %.3f s, patch %.3f s, ratio patch/cp %.2f (target <= 1.30)\n' \
  "$(median "${cp_times[@]}")" "$(median "${patch_times[@]}")" "$(median "${ratios[@]}")"
printf 'patch peak memory: %d KiB (target < %d KiB = 64 MiB + %d KiB of patched blobs)\n' "$peak" "$limit" $((patched / 1024))
rm -rf "$copy"
[ "${KEEP:-0}" = 1 ] || rm -rf "$work" "$out/cp.time" "$out/patch.time"
