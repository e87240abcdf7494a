#!/usr/bin/env bash
# Installs what is missing, builds, prepares the demo working folder
# ./workspace when there is none, starts the demo encoding service on a free
# port of 127.0.0.1 and runs the desktop program in ./workspace. The service
# stops when the program ends or this script is interrupted.
#
#   scripts/run.sh [--port PORT]
# --port PORT: the service listens on PORT of 127.0.0.1 instead of a free one.
# TILEWRIGHT_SKIP_BUILD=1 skips installing and building (the build in
# TILEWRIGHT_BUILD_DIR, default ./build, is used as it is); TILEWRIGHT_WORKSPACE
# names another working folder.
set -euo pipefail
usage() { echo "Usage: scripts/run.sh [--port PORT]" >&2; exit 2; }
wanted_port=0
while [ $# -gt 0 ]; do
    case $1 in
        --port) [ $# -ge 2 ] || usage; wanted_port=$2; shift 2 ;;
        --port=*) wanted_port=${1#--port=}; shift ;;
        -h|--help) echo "Usage: scripts/run.sh [--port PORT]"; exit 0 ;;
        *) echo "run.sh: unknown option '$1'" >&2; usage ;;
    esac
done
if ! [[ $wanted_port =~ ^[0-9]+$ ]] || [ "$wanted_port" -gt 65535 ]; then
    echo "run.sh: '--port' needs a port from 1 to 65535, got '$wanted_port'" >&2
    exit 2
fi
cd "$(dirname "$0")/.."
repo=$PWD
build=${TILEWRIGHT_BUILD_DIR:-$repo/build}
workspace=${TILEWRIGHT_WORKSPACE:-$repo/workspace}
if [ "${TILEWRIGHT_SKIP_BUILD:-}" != 1 ]; then
    scripts/deps.sh
    # The two programs only: the tests and benchmarks are scripts/test.sh's.
    BUILD_TARGETS="tilewright tilewright-cli" scripts/build.sh
fi

if [ "$(uname -s)" = Linux ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] \
    && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
    echo "No display here; run it on a virtual one: xvfb-run -a -s \"-screen 0 1024x768x24\" scripts/run.sh" >&2
    exit 1
fi

cli=$build/src/cli/tilewright-cli
program=$build/src/app/tilewright
service_script=$repo/tools/encoding-service/encoding-service.py
if [ ! -d "$workspace" ]; then
    "$cli" demo --service "$service_script" "$workspace" >/dev/null
    echo "Demo working folder ready: $workspace"
fi

# The demo account lives only as long as this script: in a folder of its own,
# on 127.0.0.1, at a port nobody else has taken. The service requires TLS,
# with a certificate it makes for itself the first time and that is kept
# beside the working folder, so that its fingerprint stays the one trusted.
demo_user=demo
demo_password=demo
certificate_dir=$(dirname "$workspace")/$(basename "$workspace")-service
fingerprint=$(/usr/bin/python3 "$service_script" --make-cert "$certificate_dir")
service_root=$(mktemp -d)
service_pid=
program_pid=
stop_service() {
    # Both are told first, then waited for: the service's port frees at once.
    if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null || true; fi
    if [ -n "$service_pid" ]; then
        kill "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
        service_pid=
    fi
    if [ -n "$program_pid" ]; then
        wait "$program_pid" 2>/dev/null || true
        program_pid=
    fi
    rm -rf "$service_root"
}
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

service=(/usr/bin/python3 "$service_script" --root "$service_root" --user "$demo_user:$demo_password" --port "$wanted_port"
         --cli "$cli" --tls required
         --tls-cert "$certificate_dir/service-cert.pem" --tls-key "$certificate_dir/service-key.pem")
# The service never needs root and refuses it unless told; a demo run as root
# (CI's is) says so.
if [ "$(id -u)" -eq 0 ]; then service+=(--allow-root); fi
# The log exists before the service starts: the background job opens it only
# once it runs, which on a busy machine may come after the first read below.
: >"$service_root/service.log"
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
# this machine; any other service the user set is left alone. They change
# through tilewright-cli service, the program's one writer of the settings
# file: the port of this run, and the certificate trusted for it (the entry
# of an earlier run's port with the same certificate goes), so the session is
# encrypted without a question. Active mode unless the user set Passive: both
# modes work over TLS.
host=$("$cli" -C "$workspace" service | sed -n 's/^Host=//p')
case "$host" in
127.0.0.1 | localhost)
    "$cli" -C "$workspace" service --port "$port" --trust-certificate "$fingerprint"
    ;;
esac

echo "Demo encoding service on 127.0.0.1:$port, account \"$demo_user\", password \"$demo_password\" (it stops with Tilewright)."
echo "Working folder: $workspace"
cd "$workspace"
# In the background and waited for: bash runs a trap only once the foreground
# program has ended, and a TERM to this script must stop the service at once.
"$program" &
program_pid=$!
status=0
wait "$program_pid" || status=$?
program_pid=
exit "$status"
