#!/usr/bin/env bash
# Installs the Debian packages that only the tests need, when missing: the
# openssl tool (certificates made at test time) and vsftpd (a second FTP over
# TLS server). vsftpd's own system service is stopped and disabled after the
# install, so nothing listens on port 21; the tests start it with their own
# configuration on a free port of 127.0.0.1.
set -euo pipefail

packages=(openssl vsftpd)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  # policy-rc.d keeps the package's scripts from starting the service at all.
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    made_policy=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
  if [ "$made_policy" = 1 ]; then $sudo rm -f "$policy"; fi
  if [ -n "${status:-}" ]; then exit "$status"; fi
fi

if dpkg-query -W -f='${Status}' vsftpd 2>/dev/null | grep -q "install ok installed"; then
  if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    $sudo systemctl stop vsftpd >/dev/null 2>&1 || true
    $sudo systemctl disable vsftpd >/dev/null 2>&1 || true
  fi
  if command -v service >/dev/null 2>&1; then $sudo service vsftpd stop >/dev/null 2>&1 || true; fi
  if command -v update-rc.d >/dev/null 2>&1; then $sudo update-rc.d vsftpd disable >/dev/null 2>&1 || true; fi
fi
