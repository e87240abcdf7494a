#!/usr/bin/env bash
# The real desktop program on a display of its own with no session bus: its
# About window, then the main window (OK) and the slot browser (F3). A
# dbus-launch first on PATH records any call; the D-Bus libraries call it to
# start a bus of their own (autolaunch), which must not happen.
#   no-session-bus-test.sh PROGRAM
# Exit code 77 (skipped) without xvfb-run or xdotool.
set -euo pipefail
program=$1
if [ "${1:-}" != --inside ]; then
    for tool in xvfb-run xdotool; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "$tool is not installed: skipped"
            exit 77
        fi
    done
    exec timeout 120 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$0" --inside "$program"
fi
program=$2
scratch=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

mkdir -p "$scratch/bin" "$scratch/run" "$scratch/work" "$scratch/home"
chmod 700 "$scratch/run"
calls=$scratch/dbus-launch-calls
printf '#!/bin/sh\necho "$@" >>"%s"\nexit 1\n' "$calls" >"$scratch/bin/dbus-launch"
chmod 755 "$scratch/bin/dbus-launch"

# No bus by address, none in the runtime folder; a home and settings of their own.
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
export PATH="$scratch/bin:$PATH" XDG_RUNTIME_DIR="$scratch/run" HOME="$scratch/home" \
       XDG_CONFIG_HOME="$scratch/home/config" XDG_CACHE_HOME="$scratch/home/cache" QT_QPA_PLATFORM=xcb

. "$(dirname "${BASH_SOURCE[0]}")/../support/wait-window.sh"

"$program" "$scratch/work" >"$scratch/program.log" 2>&1 &
pid=$!
about=$(wait_window '^About') || { cat "$scratch/program.log" >&2; fail "no About window"; }
main=
for _ in 1 2 3 4 5; do
    xdotool windowfocus --sync "$about" key Return 2>/dev/null || true
    if main=$(wait_window '^Tilewright V'); then break; fi
done
[ -n "$main" ] || fail "no main window after OK"
xdotool windowfocus --sync "$main" key F3 2>/dev/null || true
wait_window '^Slot browser' >/dev/null || fail "no slot browser after F3"
# Qt's own D-Bus clients ask within a moment of showing a window.
sleep 1.5
kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$scratch/program.log")"
if [ -e "$calls" ]; then fail "dbus-launch was called: $(cat "$calls")"; fi
echo "no session bus: the program started none"
