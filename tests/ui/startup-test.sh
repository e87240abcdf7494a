#!/usr/bin/env bash
# The real desktop program's start-up words: --help and --version answer
# without a display, an option it does not know and a second folder are
# usage errors (exit 2, on stderr, no window), and a folder it cannot open is
# its error box, then exit 1 (on a display of its own, OK pressed by xdotool).
#   startup-test.sh PROGRAM
# Exit code 77 (skipped) without xvfb-run or xdotool, once the rest has passed.
set -euo pipefail
fail() { echo "FAILED: $*" >&2; exit 1; }
if [ "${1:-}" != --inside ]; then
    program=$1
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    # Qt's note on a missing runtime folder would be on stderr too.
    mkdir -m 700 "$scratch/run"
    export XDG_RUNTIME_DIR="$scratch/run"
    env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help >"$scratch/out" || fail "--help failed"
    grep -q "^Usage: tilewright \[FOLDER\]$" "$scratch/out" || fail "--help: $(cat "$scratch/out")"
    env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version >"$scratch/out" || fail "--version failed"
    grep -q "^Tilewright [0-9]" "$scratch/out" || fail "--version: $(cat "$scratch/out")"
    # After "--" a word is a folder's name, never an option.
    mkdir "$scratch/--help"
    # usage WORDS... EXPECTED-STDERR
    usage() {
        local expected=${*: -1} status=0
        QT_QPA_PLATFORM=offscreen timeout 20 "$program" "${@:1:$#-1}" >"$scratch/out" 2>"$scratch/err" || status=$?
        [ "$status" = 2 ] || fail "$* ended with $status: $(cat "$scratch/err")"
        [ ! -s "$scratch/out" ] || fail "$* wrote on stdout: $(cat "$scratch/out")"
        [ "$(cat "$scratch/err")" = "$expected" ] || fail "$* said: $(cat "$scratch/err")"
    }
    usage --frobnicate "tilewright: unknown option '--frobnicate'"$'\n'"Try 'tilewright --help'."
    usage "$scratch" -x "tilewright: unknown option '-x'"$'\n'"Try 'tilewright --help'."
    usage a b "tilewright: one folder only, got 'b'"$'\n'"Try 'tilewright --help'."
    usage -- a b "tilewright: one folder only, got 'b'"$'\n'"Try 'tilewright --help'."
    for tool in xvfb-run xdotool; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "$tool is not installed: the error box is not tried"
            exit 77
        fi
    done
    exec timeout 120 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" --inside "$program" "$scratch"
fi
program=$2
scratch=$3
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb HOME="$scratch"

. "$(dirname "${BASH_SOURCE[0]}")/../support/wait-window.sh"

# A folder that cannot be opened: its box, and once OK is pressed, exit 1.
"$program" "$scratch/missing" >"$scratch/log" 2>&1 &
pid=$!
box=$(wait_window '^Tilewright$') || { kill "$pid"; fail "no error box: $(cat "$scratch/log")"; }
for _ in 1 2 3 4 5; do
    xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
    for _ in $(seq 20); do
        kill -0 "$pid" 2>/dev/null || break 2
        sleep 0.1
    done
done
if kill -0 "$pid" 2>/dev/null; then kill "$pid"; fail "the program went on after the box"; fi
status=0
wait "$pid" || status=$?
[ "$status" = 1 ] || fail "a folder it cannot open ended with $status"

# A folder named like an option, after "--": the program starts on it.
"$program" -- "$scratch/--help" >"$scratch/log" 2>&1 &
pid=$!
wait_window '^About' >/dev/null || { kill "$pid"; fail "no About window on a folder named --help: $(cat "$scratch/log")"; }
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "start-up: ok"
