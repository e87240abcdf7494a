#!/bin/sh
# Runs a command inside a private D-Bus session whose Secret Service is a fresh,
# unlocked GNOME keyring in a temporary home, so the command reaches a real
# credential store and never the user's own. Exit code 77 (skipped) when
# dbus-run-session or gnome-keyring-daemon is not installed.
set -eu
for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed: skipped"
        exit 77
    fi
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
status=0
env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" \
    dbus-run-session -- sh -c '
        printf %s tilewright | gnome-keyring-daemon --unlock --components=secrets >/dev/null
        exec "$@"' sh "$@" || status=$?
exit "$status"
