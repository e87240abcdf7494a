#!/usr/bin/env bash
# Soak of the encoding service over TLS: the service with a certificate of its
# own making and TLS required, and ROUNDS rounds of `tilewright-cli finished`
# and `tilewright-cli fetch --all` against it, passive and active mode in turn
# and, every other pair of rounds, an empty folder and one of five finished
# files. Every run must end with exit 0, list what is there and fetch it byte
# for byte. Prints one line per kind of round and exits 1 when any failed.
#   bench/tls/soak.sh [--rounds N] [--cli PATH] [--service PATH] [--relay MS]
# Defaults: 200 rounds, build/src/cli/tilewright-cli, the service of this tree.
# --service runs another copy of the service (an older one, to compare).
# --relay MS puts a relay on the control connection that holds what the client
# sends for MS milliseconds, as one more hop on the way would: the client's
# data connection then reaches the service before its transfer command does.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
rounds=200
cli=$repo/build/src/cli/tilewright-cli
service=$repo/tools/encoding-service/encoding-service.py
relay_ms=
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift 2 ;;
        --cli) cli=$2; shift 2 ;;
        --service) service=$2; shift 2 ;;
        --relay) relay_ms=$2; shift 2 ;;
        *) echo "usage: $0 [--rounds N] [--cli PATH] [--service PATH] [--relay MS]" >&2; exit 2 ;;
    esac
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/tilewright-soak.XXXXXX")
service_pid=
relay_pid=
cleanup() {
    for pid in $relay_pid $service_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$dir"
}
trap cleanup EXIT

fingerprint=$(/usr/bin/python3 "$repo/tools/encoding-service/encoding-service.py" --make-cert "$dir/cert")
# The service refuses root unless told; CI runs as root.
allow_root=
if [ "$(id -u)" -eq 0 ]; then allow_root=--allow-root; fi
mkdir -p "$dir/root" "$dir/work/ENCODED" "$dir/files"
# Made before the service starts, which opens it only once it runs.
: >"$dir/service.out"
/usr/bin/python3 "$service" --root "$dir/root" --user alice:secret --port 0 --cli "$cli" $allow_root \
    --tls-cert "$dir/cert/service-cert.pem" --tls-key "$dir/cert/service-key.pem" \
    >"$dir/service.out" 2>"$dir/service.log" &
service_pid=$!
port=
for _ in $(seq 150); do
    port=$(sed -n 's/^encoding-service listening on [^ ]*:\([0-9][0-9]*\)$/\1/p' "$dir/service.out")
    [ -n "$port" ] && break
    kill -0 "$service_pid" 2>/dev/null || { cat "$dir/service.log" >&2; exit 1; }
    sleep 0.1
done
[ -n "$port" ] || { echo "the service did not say its port" >&2; exit 1; }
if [ -n "$relay_ms" ]; then
    /usr/bin/python3 - "$port" "$relay_ms" >"$dir/relay.out" <<'PYTHON' &
import socket, sys, threading, time
target, delay = int(sys.argv[1]), int(sys.argv[2]) / 1000
listener = socket.create_server(("127.0.0.1", 0))
print(listener.getsockname()[1], flush=True)
def pipe(source, sink, wait):
    try:
        while True:
            chunk = source.recv(65536)
            if not chunk:
                break
            time.sleep(wait)
            sink.sendall(chunk)
    except OSError:
        pass
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
while True:
    client, _ = listener.accept()
    server = socket.create_connection(("127.0.0.1", target))
    threading.Thread(target=pipe, args=(client, server, delay), daemon=True).start()
    threading.Thread(target=pipe, args=(server, client, 0), daemon=True).start()
PYTHON
    relay_pid=$!
    for _ in $(seq 50); do
        [ -s "$dir/relay.out" ] && break
        sleep 0.1
    done
    port=$(head -1 "$dir/relay.out")
fi

# Five finished files, from one of 300 KB down to one of a single byte.
names=(big.item grass.tile one.gump stone.tex wall.item)
head -c 300000 /dev/urandom >"$dir/files/big.item"
head -c 2000 /dev/urandom >"$dir/files/grass.tile"
head -c 1 /dev/urandom >"$dir/files/one.gump"
head -c 8192 /dev/urandom >"$dir/files/stone.tex"
head -c 65536 /dev/urandom >"$dir/files/wall.item"

export TILEWRIGHT_PASSWORD=secret
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR
declare -A done_runs=() failed_runs=()
failures=0
record() { # kind ok?
    done_runs[$1]=$(( ${done_runs[$1]:-0} + 1 ))
    if [ "$2" != 0 ]; then
        failed_runs[$1]=$(( ${failed_runs[$1]:-0} + 1 ))
        failures=$((failures + 1))
    fi
}
for ((round = 0; round < rounds; round++)); do
    passive=$((round % 2))
    full=$(((round / 2) % 2))
    mode=$([ $passive = 1 ] && echo passive || echo active)
    folder=$([ $full = 1 ] && echo full || echo empty)
    printf '[Access]\nUserID=alice\n[Service]\nHost=127.0.0.1\nPort=%s\nTLS=required\nPassive=%s\n[TrustedCertificates]\n127.0.0.1:%s=%s\n' \
        "$port" "$passive" "$port" "$fingerprint" >"$dir/work/tilewright.ini"
    rm -f "$dir/work/ENCODED/"* "$dir/root/alice/"* 2>/dev/null || true
    expected=
    if [ $full = 1 ]; then
        cp "$dir/files/"* "$dir/root/alice/"
        expected=$(printf '%s\n' "${names[@]}")
    fi

    status=0
    listed=$("$cli" -C "$dir/work" finished 2>"$dir/err") || status=$?
    if [ $status != 0 ] || [ "$(printf '%s\n' "$listed" | sed '/^$/d' | sort)" != "$expected" ]; then
        echo "round $round finished ($mode, $folder): exit $status: $(tail -1 "$dir/err")" >&2
        status=1
    fi
    record "finished $mode $folder" $status

    status=0
    "$cli" -C "$dir/work" fetch --all 2>"$dir/err" >/dev/null || status=$?
    if [ $status = 0 ] && [ $full = 1 ]; then
        for name in "${names[@]}"; do
            cmp -s "$dir/files/$name" "$dir/work/ENCODED/$name" || { status=1; echo "round $round: $name differs" >&2; }
        done
    fi
    if [ $status != 0 ]; then
        echo "round $round fetch --all ($mode, $folder): exit $status: $(tail -1 "$dir/err")" >&2
    fi
    record "fetch --all $mode $folder" $status
done

for kind in "finished active empty" "finished active full" "finished passive empty" "finished passive full" \
            "fetch --all active empty" "fetch --all active full" "fetch --all passive empty" "fetch --all passive full"; do
    [ -n "${done_runs[$kind]:-}" ] && printf '%-26s %4d runs, %3d failed\n' "$kind" "${done_runs[$kind]}" "${failed_runs[$kind]:-0}"
done
echo "soak: $rounds rounds ($((2 * rounds)) runs), $failures failed"
[ $failures = 0 ]
