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
# this machine; any other service the user set is left alone. Its certificate
# is trusted for this run's port (entries of earlier runs with the same
# certificate go), so the session is encrypted without a question; both modes
# work over TLS, and a Passive the user set is kept.
/usr/bin/python3 - "$workspace/tilewright.ini" "$port" "$fingerprint" <<'PYTHON'
import sys

path, port, fingerprint = sys.argv[1], sys.argv[2], sys.argv[3]
try:
    with open(path, newline="", encoding="latin-1") as f:
        lines = f.read().splitlines(keepends=True)
except FileNotFoundError:
    lines = []


def section_of(line):
    stripped = line.strip()
    return stripped[1:-1].strip().lower() if stripped.startswith("[") and stripped.endswith("]") else None


def key_of(line):
    stripped = line.strip()
    return stripped.split("=", 1)[0].strip().lower() if "=" in stripped and stripped[0] not in ";#" else None


def value_of(line):
    return line.split("=", 1)[1].strip()


section, host = None, None
for line in lines:
    section = section_of(line) if section_of(line) is not None else section
    if section == "service" and key_of(line) == "host" and host is None:
        host = value_of(line)
if host not in (None, "127.0.0.1", "localhost"):
    sys.exit(0)
host = host or "127.0.0.1"
plain = fingerprint.replace(":", "").lower()


def set_keys(lines, wanted, values, drop=lambda key, value: False):
    """values ({key: line text}) set in section wanted: a key there is replaced
    in place (None keeps it as it is), a missing one goes at the section's end."""
    out, section, seen, ending = [], None, set(), "\r\n"
    def close_section():
        if section == wanted:
            out.extend("%s%s" % (values[k], ending) for k in values if k not in seen and values[k] is not None)
    for line in lines:
        if line.endswith("\n"):
            ending = line[len(line.rstrip("\r\n")):]
        name = section_of(line)
        if name is not None:
            close_section()
            section = name
        elif section == wanted and key_of(line) is not None:
            key = key_of(line)
            if key in values:
                seen.add(key)
                if values[key] is not None:
                    line = values[key] + (line[len(line.rstrip("\r\n")):] or ending)
            elif drop(key, value_of(line)):
                continue
        out.append(line)
    if section == wanted:
        close_section()
    elif not any(section_of(l) == wanted for l in lines):
        if out and not out[-1].endswith("\n"):
            out[-1] += ending
        out.append("%s[%s]%s" % (ending if out else "", {"service": "Service", "trustedcertificates": "TrustedCertificates"}[wanted], ending))
        out.extend("%s%s" % (values[k], ending) for k in values if values[k] is not None)
    return out


passive = None if any(key_of(l) == "passive" for l in lines) else "Passive=0"
lines = set_keys(lines, "service", {"host": "Host=%s" % host, "port": "Port=%s" % port, "passive": passive})
key = "%s:%s" % (host, port)
lines = set_keys(lines, "trustedcertificates", {key.lower(): "%s=%s" % (key, plain)},
                 drop=lambda k, v: k.startswith(host.lower() + ":") and v.split(" ")[0].replace(":", "").lower() == plain)
with open(path, "w", newline="", encoding="latin-1") as f:
    f.write("".join(lines))
PYTHON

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
