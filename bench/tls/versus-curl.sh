#!/usr/bin/env bash
# The cost of TLS on a download, ours beside curl's: one file of MIB MiB
# fetched plain and over TLS (passive mode) by `tilewright-cli fetch` and by
# curl (`--ssl-reqd`), from the same file on the same server, for the
# encoding service of this tree (TLS offered) and, when it can run, Debian's
# vsftpd with TLS (it needs root for a throwaway account, removed again).
# bench/runs.py alternates the four downloads, CPU time of each client from
# its rusage; the file is put back (a hard link, untimed) before each step,
# as fetch deletes it on the server. Prints per server the ratios TLS/plain,
# wall and client CPU, ours and curl's, and ours over curl's.
#   bench/tls/versus-curl.sh [--runs N] [--mib MIB] [--only service|vsftpd]
# Defaults: 10 runs, 200 MiB, both servers. Target: our TLS/plain wall time at
# most 1.3, or at most 1.15 times curl's TLS/plain against the same server.
# Needs curl (scripts/test-deps.sh installs it and vsftpd).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
runs=10
mib=200
only=
while [ $# -gt 0 ]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --mib) mib=$2; shift 2 ;;
        --only) only=$2; shift 2 ;;
        *) echo "usage: $0 [--runs N] [--mib MIB] [--only service|vsftpd]" >&2; exit 2 ;;
    esac
done
cli=${TILEWRIGHT_CLI:-}
if [ -z "$cli" ]; then
    cd "$repo"
    [ -f build/build.ninja ] || cmake -S . -B build -G Ninja >/dev/null
    cmake --build build --target tilewright-cli >/dev/null
    cli=$repo/build/src/cli/tilewright-cli
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/tilewright-tls-bench.XXXXXX")
pids=()
account=
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [ -n "$account" ] && userdel "$account" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

password=secret$$
# RSA, as vsftpd takes it, for 127.0.0.1, so that curl verifies it by --cacert.
cert=$dir/cert.pem
key=$dir/key.pem
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$key" -out "$cert" 2>/dev/null
fingerprint=$(openssl x509 -in "$cert" -noout -fingerprint -sha256 | sed 's/.*=//')
mkdir -p "$dir/stash"
head -c $((mib << 20)) /dev/urandom >"$dir/stash/big.item"
export TILEWRIGHT_PASSWORD=$password
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XDG_RUNTIME_DIR

# bench SERVER PORT USER HOME: the four downloads against one server, whose
# account folder HOME holds big.item as a hard link to the stash.
bench() {
    local server=$1 port=$2 user=$3 home=$4 mode
    for mode in plain tls; do
        mkdir -p "$dir/$server-$mode/ENCODED"
        printf '[Access]\nUserID=%s\n[Service]\nHost=127.0.0.1\nPort=%s\nPassive=1\nTLS=%s\n[TrustedCertificates]\n127.0.0.1:%s=%s\n' \
            "$user" "$port" "$([ $mode = tls ] && echo required || echo off)" "$port" "$fingerprint" \
            >"$dir/$server-$mode/tilewright.ini"
    done
    local url=ftp://127.0.0.1:$port/big.item
    local curl="curl --silent --show-error --fail --ftp-pasv --user $user:$password"
    echo "== $server: $mib MiB, passive mode"
    "$repo/bench/runs.py" --runs "$runs" --quiet \
        --before "rm -f '$dir'/*/ENCODED/* '$dir'/curl.out; ln -f '$dir/stash/big.item' '$home/big.item'" \
        --ratio curl-tls/curl-plain --ratio ours-tls/curl-tls \
        "ours-plain=$cli -C $dir/$server-plain fetch big.item" \
        "ours-tls=$cli -C $dir/$server-tls fetch big.item" \
        "curl-plain=$curl -o $dir/curl.out $url" \
        "curl-tls=$curl --ssl-reqd --cacert $cert -o $dir/curl.out $url" | tee "$dir/$server.runs"
    awk -v server="$server" '/^ratio / {
        for (i = 1; i <= NF; i++) if ($i == "ratio") r[$(i + 1)] = $(i + 2)
        ours = r["ours-tls"]; theirs = r["curl-tls/curl-plain"]
        printf "%s: TLS/plain wall, ours %.2f, curl %.2f; ours/curl %.2f (target: ours <= 1.30, or ours/curl <= 1.15)\n",
            server, ours, theirs, ours / theirs }' "$dir/$server.runs"
}

if [ "$only" != vsftpd ]; then
    mkdir -p "$dir/service/alice"
    # Made before the service starts, which opens it only once it runs.
    : >"$dir/service.out"
    /usr/bin/python3 "$repo/tools/encoding-service/encoding-service.py" --root "$dir/service" --port 0 \
        --user "alice:$password" --cli "$cli" --tls-cert "$cert" --tls-key "$key" --tls offered \
        >"$dir/service.out" 2>"$dir/service.log" &
    pids+=($!)
    port=
    for _ in $(seq 150); do
        port=$(sed -n 's/^encoding-service listening on [^ ]*:\([0-9][0-9]*\)$/\1/p' "$dir/service.out")
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ -n "$port" ] || { cat "$dir/service.log" >&2; exit 1; }
    bench service "$port" alice "$dir/service/alice"
fi

if [ "$only" != service ]; then
    if [ "$(id -u)" != 0 ] || [ ! -x /usr/sbin/vsftpd ]; then
        echo "vsftpd: skipped (needs root and /usr/sbin/vsftpd)"
        exit 0
    fi
    account=twbench$$
    useradd -M -d "$dir/vsftpd-home" -s /bin/sh "$account"
    echo "$account:$password" | chpasswd
    mkdir -p "$dir/vsftpd-home"
    chown "$account" "$dir/vsftpd-home"
    chmod 755 "$dir"
    port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    mkdir -p /var/run/vsftpd/empty
    cat >"$dir/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=NO
userlist_enable=NO
seccomp_sandbox=NO
pasv_enable=YES
pasv_address=127.0.0.1
secure_chroot_dir=/var/run/vsftpd/empty
pam_service_name=vsftpd
ssl_enable=YES
force_local_logins_ssl=NO
force_local_data_ssl=NO
rsa_cert_file=$cert
rsa_private_key_file=$key
syslog_enable=NO
CONF
    /usr/sbin/vsftpd "$dir/vsftpd.conf" >"$dir/vsftpd.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do
        curl --silent --user "$account:$password" "ftp://127.0.0.1:$port/" >/dev/null 2>&1 && break
        sleep 0.1
    done
    bench vsftpd "$port" "$account" "$dir/vsftpd-home"
fi
