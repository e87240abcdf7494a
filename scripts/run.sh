#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program in ./workspace.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
mkdir -p workspace
cd workspace
if [ "$(uname -s)" = Linux ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat <<'TEXT'
Tilewright is built, but this machine has no display to show its windows on.
To run it on a virtual display (from the repository's folder):

    cd workspace && xvfb-run -a -s "-screen 0 1024x768x24" ../build/src/app/tilewright

It then runs unseen until it is ended (Ctrl+C). To look at the windows without
a desktop, take pictures of them instead:

    xvfb-run -a -s "-screen 0 1024x768x24" build/tests/ui/ui_screenshots docs/screenshots

The file tools also run without a display: build/src/cli/tilewright-cli --help
TEXT
    exit 0
fi
exec ../build/src/app/tilewright
