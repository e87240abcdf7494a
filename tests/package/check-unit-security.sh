#!/bin/sh
# The encoding service's systemd unit under systemd-analyze security, offline:
# its exposure must stay at or below 2.0 (it is 1.7; 3.4 before the system
# call filter, ProtectProc=, ProcSubset= and PrivateMounts=). Skipped (77)
# without systemd-analyze.
set -eu
command -v systemd-analyze >/dev/null || { echo "check-unit-security: no systemd-analyze; skipped"; exit 77; }
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
unit="$folder/tilewright-encoding-service.service"
sed 's|@SERVICE_PROGRAM@|/usr/bin/true|' "$1" >"$unit"
systemd-analyze security --offline=true --threshold=20 "$unit" | tail -1
