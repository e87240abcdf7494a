#!/usr/bin/env bash
# The first hour's first wait: from scripts/run.sh on a fresh clone (its
# packages installed, nothing built) to the About window on screen, and, as the
# baseline in the same run, the same start once more on that clone, now built.
# The clone is of this repository's HEAD, in a folder of its own; the compiler
# cache is off, as on a machine that never built Tilewright. Needs xvfb-run
# and xdotool (scripts/test-deps.sh).
#   bench/startup.sh [work folder, default a new temporary one]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
if [ "${1:-}" != --inside ]; then
    work=${1:-$(mktemp -d)}
    rm -rf "$work/clone"
    git clone --quiet --no-hardlinks "$repo" "$work/clone"
    exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" --inside "$work"
fi
work=$2
clone=$work/clone

# Seconds from starting run.sh until a window titled "About..." shows; run.sh
# is then ended with TERM (which also stops its service and the program).
time_to_about() {
    local log=$1 start pid seconds=
    start=$(date +%s.%N)
    CCACHE_DISABLE=1 CMAKE_CXX_COMPILER_LAUNCHER= "$clone/scripts/run.sh" >"$log" 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        if xdotool search --onlyvisible --name '^About' >/dev/null 2>&1; then
            seconds=$(echo "$(date +%s.%N) - $start" | bc)
            break
        fi
        sleep 0.1
    done
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if [ -z "$seconds" ]; then
        echo "run.sh ended without an About window:" >&2
        tail -n 20 "$log" >&2
        return 1
    fi
    echo "$seconds"
}

fresh=$(time_to_about "$work/fresh.log")
again=$(time_to_about "$work/again.log")
printf "scripts/run.sh to the About window: %.0f s on a fresh clone (build included), %.1f s once built\n" "$fresh" "$again"
