#!/usr/bin/env bash
# Times `tilewright-cli patch gump` against `cp --reflink=never` of the same two
# files, as a ratio measured in one run.
#
#   bench/patch-bench.sh [RUNS] [DATA_MIB] [small|spread]
#                         (10 runs, 64 MiB and blobs of 1 to 10 KiB by default)
#
# The synthetic client pair (bench/make-client.py) has 65,536 records; small
# fills its data file with blobs of 1 to 10 KiB, spread spreads their sizes
# like a client's gumps. The patch list puts 36 valid gumps. bench/runs.py
# alternates cp and the patch, each after removing what the last one wrote
# and a sync (untimed), CPU time from each child's rusage. Prints the median
# ratio patch/cp (target <= 1.3) and the patch's peak memory (target < 64 MiB
# + the patched blobs). Data goes to bench/out (ignored by git) unless
# BENCH_OUT names another folder, and is removed at the end unless KEEP=1.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
data_mib=${2:-64}
blobs=${3:-small}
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
patched=$(/usr/bin/python3 bench/make-client.py "$work" "$data_mib" "$blobs")
echo "data file $(stat -c %s "$work/mulfiles/gumpart.mul") bytes, patched blobs $patched bytes"

bench/runs.py --runs "$runs" --before "rm -f '$copy'/* '$work'/newmulfiles/*; sync" \
  "cp=cp --reflink=never $work/mulfiles/gumpidx.mul $work/mulfiles/gumpart.mul $copy/" \
  "patch=$cli -C $work patch gump" | tee "$out/patch.runs"
cmp -s "$work/mulfiles/gumpart.mul" "$work/newmulfiles/gumpart.mul" && echo "warning: the new data file equals the source"
peak=$(awk '$1 == "patch" && $8 == "peak" { print $10 }' "$out/patch.runs")
printf 'target: patch/cp <= 1.30; patch peak memory %s KiB < %d KiB (64 MiB + the patched blobs)\n' \
  "$peak" $(( (64 << 10) + patched / 1024 ))
rm -rf "$copy" "$out/patch.runs"
[ "${KEEP:-0}" = 1 ] || rm -rf "$work"
