#!/usr/bin/env bash
# Installs the Debian packages that only the tests need, when missing:
# GoogleTest, a private session bus (dbus-run-session) with a GNOME keyring for
# the credential store, strace for the kill tests, ImageMagick for bitmaps
# written by another program, GNU time for the benchmarks, the package
# validators, the tools that drive the desktop program on a virtual display,
# the openssl tool (certificates made at test time), curl and lftp (FTP over TLS
# clients no one here wrote), systemd (systemd-analyze verify on the service's
# unit) and vsftpd (a second FTP over TLS server). What the program needs to build and run is in deps.sh.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  libgtest-dev libgmock-dev
  dbus gnome-keyring
  strace
  imagemagick
  time
  lintian desktop-file-utils appstream
  xvfb xauth xdotool
  dpkg-dev file man-db
  openssl curl lftp
  systemd
)

./install-packages.sh "${packages[@]}"

# vsftpd's own system service must never run: nothing may listen on port 21.
# The tests start it with their own configuration on a free port of 127.0.0.1.
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if ! dpkg-query -W -f='${Status}' vsftpd 2>/dev/null | grep -q "install ok installed"; then
  echo "Installing: vsftpd"
  $sudo apt-get update -qq
  # policy-rc.d keeps the package's scripts from starting the service at all.
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    made_policy=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends vsftpd || status=$?
  if [ "$made_policy" = 1 ]; then $sudo rm -f "$policy"; fi
  if [ -n "${status:-}" ]; then exit "$status"; fi
fi
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  $sudo systemctl stop vsftpd >/dev/null 2>&1 || true
  $sudo systemctl disable vsftpd >/dev/null 2>&1 || true
fi
if command -v service >/dev/null 2>&1; then $sudo service vsftpd stop >/dev/null 2>&1 || true; fi
if command -v update-rc.d >/dev/null 2>&1; then $sudo update-rc.d vsftpd disable >/dev/null 2>&1 || true; fi
