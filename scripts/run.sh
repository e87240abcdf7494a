#!/usr/bin/env bash
# Installs what is missing, builds, prepares the demo working folder
# ./workspace when there is none, starts the demo encoding service on a free
# port of 127.0.0.1 and runs the desktop program in ./workspace. The service
# stops when the program ends or this script is interrupted.
#
# TILEWRIGHT_SKIP_BUILD=1 skips installing and building (the build in
# TILEWRIGHT_BUILD_DIR, default ./build, is used as it is); TILEWRIGHT_WORKSPACE
# names another working folder.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${TILEWRIGHT_BUILD_DIR:-$repo/build}
workspace=${TILEWRIGHT_WORKSPACE:-$repo/workspace}
if [ "${TILEWRIGHT_SKIP_BUILD:-}" != 1 ]; then
    scripts/deps.sh
    scripts/build.sh
fi

if [ "$(uname -s)" = Linux ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] \
    && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
    echo "No display here; run it on a virtual one: xvfb-run -a -s \"-screen 0 1024x768x24\" scripts/run.sh"
    exit 0
fi

cli=$build/src/cli/tilewright-cli
program=$build/src/app/tilewright
if [ ! -d "$workspace" ]; then
    scripts/make-demo.sh "$workspace" "$cli"
fi

# The demo account lives only as long as this script: in a folder of its own,
# on 127.0.0.1, at a port nobody else has taken.
demo_user=demo
demo_password=demo
service_root=$(mktemp -d)
service_pid=
stop_service() {
    if [ -n "$service_pid" ]; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
        service_pid=
    fi
    rm -rf "$service_root"
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

service=(/usr/bin/python3 "$repo/tools/encoding-service/encoding-service.py"
         --root "$service_root" --user "$demo_user:$demo_password" --port 0)
# A service that encodes through the command-line tool is told which one.
if /usr/bin/python3 "$repo/tools/encoding-service/encoding-service.py" --help 2>/dev/null | grep -q -- '--cli'; then
    service+=(--cli "$cli")
fi
"${service[@]}" >"$service_root/service.log" 2>&1 &
service_pid=$!
port=
for _ in $(seq 100); do
    port=$(sed -n 's/^encoding-service listening on [^ ]*:\([0-9][0-9]*\)$/\1/p' "$service_root/service.log")
    [ -n "$port" ] && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
        cat "$service_root/service.log" >&2
        echo "The demo encoding service did not start." >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "The demo encoding service did not say its port." >&2
    exit 1
fi

# The working folder's settings point at the demo service when they point at
# this machine; any other service the user set is left alone.
/usr/bin/python3 - "$workspace/tilewright.ini" "$port" <<'PYTHON'
import re
import sys

path, port = sys.argv[1], sys.argv[2]
try:
    with open(path, newline="", encoding="latin-1") as f:
        lines = f.read().splitlines(keepends=True)
except FileNotFoundError:
    lines = []
section = None
host = None
for line in lines:
    stripped = line.strip()
    if stripped.startswith("[") and stripped.endswith("]"):
        section = stripped[1:-1].strip().lower()
    elif section == "service" and "=" in stripped and stripped.split("=", 1)[0].strip().lower() == "host":
        host = stripped.split("=", 1)[1].strip()
if host not in (None, "127.0.0.1", "localhost"):
    sys.exit(0)
out, section, done, in_service = [], None, False, False
for line in lines:
    stripped = line.strip()
    if stripped.startswith("[") and stripped.endswith("]"):
        if in_service and not done:
            out.append("Port=%s\r\n" % port)
            done = True
        section = stripped[1:-1].strip().lower()
        in_service = section == "service"
    elif in_service and "=" in stripped and stripped.split("=", 1)[0].strip().lower() == "port":
        ending = line[len(line.rstrip("\r\n")):] or "\r\n"
        line = "Port=%s%s" % (port, ending)
        done = True
    out.append(line)
if not done:
    if not any(l.strip().lower() == "[service]" for l in lines):
        out.append("\r\n[Service]\r\nHost=127.0.0.1\r\n")
    out.append("Port=%s\r\n" % port)
with open(path, "w", newline="", encoding="latin-1") as f:
    f.write("".join(out))
PYTHON

echo "Demo encoding service on 127.0.0.1:$port, account \"$demo_user\", password \"$demo_password\" (it stops with Tilewright)."
echo "Working folder: $workspace"
cd "$workspace"
status=0
"$program" || status=$?
exit "$status"
