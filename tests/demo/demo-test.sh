#!/usr/bin/env bash
# The demo road: the demo folder that tilewright-cli demo prepares, the one
# command it prints, run as a package user would, then run.sh on it with the real program and the real encoding service, which
# must answer while the program runs and be gone once it has ended.
#   demo-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
cli=$build_dir/src/cli/tilewright-cli
work=$(mktemp -d)
run_pid=
demo_service=
cleanup() {
    if [ -n "$demo_service" ]; then kill "$demo_service" 2>/dev/null || true; wait "$demo_service" 2>/dev/null || true; fi
    if [ -n "$run_pid" ]; then kill -TERM -- "-$run_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
free_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# --- The demo folder
demo=$work/demo
service_script=$source_dir/tools/encoding-service/encoding-service.py
"$cli" demo --service "$service_script" --port "$(free_port)" "$demo" >"$work/demo.out"
for file in IMAGES/sword.bmp IMAGES/grass.bmp IMAGES/brick.bmp IMAGES/scroll.bmp \
            mulfiles/artidx.mul mulfiles/art.mul mulfiles/texidx.mul mulfiles/texmaps.mul \
            mulfiles/gumpidx.mul mulfiles/gumpart.mul patch/art.txt tilewright.ini; do
    [ -f "$demo/$file" ] || fail "$file is missing"
done
[ -d "$demo/newmulfiles" ] && [ -z "$(ls -A "$demo/newmulfiles")" ] || fail "newmulfiles is not an empty folder"
# ENCODED holds the finished file the example line names, so the list is
# whole from the start.
[ "$(ls -A "$demo/ENCODED")" = sword.item ] || fail "ENCODED holds $(ls -A "$demo/ENCODED")"
[ "$(stat -c %s "$demo/mulfiles/artidx.mul")" = $((65536 * 12)) ] || fail "artidx.mul size"
[ "$(stat -c %s "$demo/mulfiles/texidx.mul")" = $((4096 * 12)) ] || fail "texidx.mul size"
[ "$(stat -c %s "$demo/mulfiles/gumpidx.mul")" = $((65536 * 12)) ] || fail "gumpidx.mul size"
[ "$(cat "$demo/patch/art.txt")" = $'x04001 sword.item\r' ] || fail "the example line"
# The pictures in the client decode; every other slot is free.
for slot in "art x04000" "art x00003" "texture 2" "gump x0000A"; do
    "$cli" -C "$demo" export $slot -o "$work/out.png" || fail "slot $slot does not decode"
    [ -s "$work/out.png" ] || fail "no picture from slot $slot"
done
"$cli" -C "$demo" export art --all "$work/all" 2>/dev/null
[ "$(ls "$work/all" | sort | tr '\n' ' ')" = "art-x00003.png art-x04000.png " ] || fail "art slots in use: $(ls "$work/all")"
[ "$("$cli" -C "$demo" holes item | head -1)" = x04001 ] || fail "the first free item slot"
# The shipped sword is the demo's bitmap as the local encoder makes it.
cp "$demo/ENCODED/sword.item" "$work/shipped.item"
"$cli" -C "$demo" encode --kind item --transparent '#FF00FF' IMAGES/sword.bmp 2>/dev/null
cmp -s "$demo/ENCODED/sword.item" "$work/shipped.item" || fail "the shipped sword.item is not the demo's sword"
# Patching it in along the example line works.
"$cli" -C "$demo" patch art
"$cli" -C "$demo" export art x04001 --from newmulfiles -o "$work/sword.png" || fail "the patched sword"
rm -f "$demo"/newmulfiles/*
# A put on a fresh demo: the example line's file is there, so the list
# patches whole.
cp -a "$demo" "$work/fresh"
cp "$demo/IMAGES/sword.bmp" "$work/fresh/gem.bmp"
cp "$demo/IMAGES/scroll.bmp" "$work/fresh/gem2.bmp"
"$cli" -C "$work/fresh" put art x04000 gem.bmp gem2.bmp >"$work/put.out" 2>"$work/put.err" \
    || fail "put on a fresh demo: $(cat "$work/put.err")"
[ "$(cat "$work/put.out")" = $'x04000 gem.item\nx04002 gem2.item' ] || fail "put wrote $(cat "$work/put.out")"
rm -rf "$work/fresh"
# A folder that is not empty is left alone.
if "$cli" demo --service "$service_script" "$demo" >/dev/null 2>&1; then fail "demo wrote into a full folder"; fi
[ "$(cat "$demo/patch/art.txt")" = $'x04001 sword.item\r' ] || fail "demo changed a full folder"

# --- The command demo printed, as a package user runs it: its service takes
# the demo account over TLS with the certificate the folder trusts.
[ "$(stat -c %a "$demo-service/accounts")" = 600 ] || fail "the accounts file is readable by others"
password=$(sed -n 's/.*(password "\([a-z0-9]*\)").*/\1/p' "$work/demo.out")
[ -n "$password" ] || fail "demo named no password: $(cat "$work/demo.out")"
command=$(sed -n 's/^  \(.*\) & .*$/\1/p' "$work/demo.out")
[ -n "$command" ] || fail "demo printed no command: $(cat "$work/demo.out")"
# Made as root (CI runs as root), the command lets the service run as root
# and says why; else it does not.
if [ "$(id -u)" = 0 ]; then
    [[ "$command" == *" --allow-root"* ]] || fail "demo made as root printed no --allow-root: $command"
    grep -q "made as root" "$work/demo.out" || fail "demo did not say why it passes --allow-root: $(cat "$work/demo.out")"
else
    [[ "$command" != *"--allow-root"* ]] || fail "demo passed --allow-root without root: $command"
fi
# exec: the job's pid is the service's own, so the clean-up's kill reaches it
# (a shell between them would die alone and leave the service to init); and
# it dies with this script however the script ends, killed by ctest included.
eval "exec setpriv --pdeathsig TERM -- $command" >"$work/demo-service.log" 2>&1 &
demo_service=$!
for _ in $(seq 100); do
    grep -q "listening on" "$work/demo-service.log" 2>/dev/null && break
    sleep 0.1
done
TILEWRIGHT_PASSWORD=$password "$cli" -C "$demo" finished >"$work/finished.out" 2>"$work/finished.err" \
    || fail "no session with the demo's service: $(cat "$work/finished.err" "$work/demo-service.log")"
grep -qi 'not encrypted' "$work/finished.err" && fail "the demo's session was not encrypted"
kill "$demo_service"; wait "$demo_service" 2>/dev/null || true
demo_service=

# --- run.sh with the real program and the demo service

# run.sh in a session of its own (its id is the pid), with SIGINT as a terminal
# gives it: a job started with & here would ignore it, and so would its children.
start_run() {
    TILEWRIGHT_SKIP_BUILD=1 TILEWRIGHT_BUILD_DIR="$build_dir" TILEWRIGHT_WORKSPACE="$demo" QT_QPA_PLATFORM=offscreen \
        exec /usr/bin/python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execv(sys.argv[1], sys.argv[1:])' "$source_dir/scripts/run.sh" "$@"
}
# Without a display it says how to get one, and fails.
status=0
TILEWRIGHT_SKIP_BUILD=1 TILEWRIGHT_BUILD_DIR="$build_dir" TILEWRIGHT_WORKSPACE="$demo" QT_QPA_PLATFORM= \
    "$source_dir/scripts/run.sh" >"$work/nodisplay.out" 2>"$work/nodisplay.err" || status=$?
[ "$status" = 1 ] || fail "run.sh without a display ended with $status"
grep -q "xvfb-run" "$work/nodisplay.err" || fail "run.sh without a display said: $(cat "$work/nodisplay.err")"
log=$work/run.log
start_run >"$log" 2>&1 &
run_pid=$!
port=
for _ in $(seq 300); do
    port=$(sed -n 's/^Demo encoding service on 127\.0\.0\.1:\([0-9]*\), account "demo", password "demo".*/\1/p' "$log")
    [ -n "$port" ] && break
    kill -0 "$run_pid" 2>/dev/null || { cat "$log" >&2; fail "run.sh ended early"; }
    sleep 0.1
done
[ -n "$port" ] || { cat "$log" >&2; fail "run.sh named no port"; }
grep -q "^Port=$port"$'\r'"\?\$" "$demo/tilewright.ini" || fail "tilewright.ini does not point at port $port"
grep -q "^Host=127.0.0.1" "$demo/tilewright.ini" || fail "tilewright.ini lost its host"
# The demo service requires TLS with the certificate kept beside the folder,
# which the settings trust for this port: the command line's session is
# encrypted without a question.
certificate=$work/demo-service/service-cert.pem
[ -f "$certificate" ] || fail "no certificate beside the demo folder"
[ "$(stat -c %a "$work/demo-service/service-key.pem")" = 600 ] || fail "the key is readable by others"
fingerprint=$(openssl x509 -in "$certificate" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g' | tr A-F a-f)
grep -q "^127.0.0.1:$port=$fingerprint\( [0-9-]*\)\?"$'\r'"\?\$" "$demo/tilewright.ini" || fail "tilewright.ini does not trust the certificate"
/usr/bin/python3 - "$port" "$certificate" <<'PYTHON' || fail "the demo account cannot log in over TLS, or can without"
import ftplib, ssl, sys
port = int(sys.argv[1])
ftp = ftplib.FTP()
ftp.connect("127.0.0.1", port, timeout=10)
try:
    ftp.login("demo", "demo")
    sys.exit("a plain log-in was taken")
except ftplib.error_perm as error:
    assert str(error).startswith("530"), error
ftp.close()
ftp = ftplib.FTP_TLS(context=ssl.create_default_context(cafile=sys.argv[2]))
ftp.connect("127.0.0.1", port, timeout=10)
ftp.login("demo", "demo")
ftp.quit()
PYTHON
TILEWRIGHT_PASSWORD=demo "$cli" -C "$demo" finished >"$work/finished.out" 2>"$work/finished.err" \
    || fail "finished: $(cat "$work/finished.err")"
[ ! -s "$work/finished.err" ] || fail "finished said: $(cat "$work/finished.err")"
# The program runs in the demo folder.
program=
for _ in $(seq 100); do
    program=$(pgrep -s "$run_pid" -x tilewright || true)
    [ -n "$program" ] && break
    sleep 0.1
done
[ -n "$program" ] || fail "the program is not running"
[ "$(readlink "/proc/$program/cwd")" = "$(cd "$demo" && pwd -P)" ] || fail "the program works elsewhere"

# The program ends: the service goes with it.
kill -TERM "$program"
for _ in $(seq 100); do
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$run_pid" 2>/dev/null; then fail "run.sh did not end with the program"; fi
run_pid=
/usr/bin/python3 - "$port" <<'PYTHON' || fail "the service still answers after the program ended"
import socket, sys
try:
    socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=2).close()
except OSError:
    sys.exit(0)
sys.exit(1)
PYTHON

# Interrupted (Ctrl+C reaches the whole group): the service stops as well.
# This run chooses its port.
wanted=$(free_port)
start_run --port "$wanted" >"$log" 2>&1 &
run_pid=$!
port=
for _ in $(seq 300); do
    port=$(sed -n 's/^Demo encoding service on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$log")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || fail "the second run named no port"
[ "$port" = "$wanted" ] || fail "run.sh --port $wanted listened on $port"
# The certificate was made once: the second run trusts the same one for its port.
for _ in $(seq 50); do
    grep -q "^127.0.0.1:$port=" "$demo/tilewright.ini" && break
    sleep 0.1
done
grep -q "^127.0.0.1:$port=$fingerprint\( [0-9-]*\)\?"$'\r'"\?\$" "$demo/tilewright.ini" || fail "the second run made another certificate"
trusted=$(awk '/^\[/ { section = tolower($0) } section ~ /^\[trustedcertificates\]/ && /^127\.0\.0\.1:/' "$demo/tilewright.ini" | wc -l)
[ "$trusted" = 1 ] || fail "the first run's port is still trusted"
sleep 0.5
kill -INT -- "-$run_pid"
for _ in $(seq 100); do
    pgrep -s "$run_pid" >/dev/null || break
    sleep 0.1
done
if pgrep -s "$run_pid" >/dev/null; then fail "processes of run.sh outlived the interrupt"; fi
run_pid=
# TERM to the script alone, the window open: the service's port is free
# within 2 s, and the program is gone with it.
start_run >"$log" 2>&1 &
run_pid=$!
port=
for _ in $(seq 300); do
    port=$(sed -n 's/^Demo encoding service on 127\.0\.0\.1:\([0-9]*\),.*/\1/p' "$log")
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || fail "the third run named no port"
program=
for _ in $(seq 100); do
    program=$(pgrep -s "$run_pid" -x tilewright || true)
    [ -n "$program" ] && break
    sleep 0.1
done
[ -n "$program" ] || fail "the program of the third run is not running"
kill -TERM "$run_pid"
/usr/bin/python3 - "$port" <<'PYTHON' || fail "the service's port was not free within 2 s of TERM"
import socket, sys, time
end = time.monotonic() + 2
while True:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=0.2).close()
    except OSError:
        sys.exit(0)
    if time.monotonic() > end:
        sys.exit(1)
    time.sleep(0.05)
PYTHON
for _ in $(seq 20); do
    pgrep -s "$run_pid" >/dev/null || break
    sleep 0.1
done
if pgrep -s "$run_pid" >/dev/null; then fail "processes of run.sh outlived TERM"; fi
run_pid=

# The user's folder stays as it was, but for the port.
[ "$(cat "$demo/patch/art.txt")" = $'x04001 sword.item\r' ] || fail "run.sh changed the patch list"
echo "demo road: ok"
