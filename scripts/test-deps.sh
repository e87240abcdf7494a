#!/usr/bin/env bash
# Installs the Debian packages that only the tests need, when missing:
# GoogleTest, a private session bus (dbus-run-session) with a GNOME keyring for
# the credential store, strace for the kill tests, ImageMagick for bitmaps
# written by another program, and GNU time for the benchmarks.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  libgtest-dev libgmock-dev
  dbus gnome-keyring
  strace
  imagemagick
  time
)

./install-packages.sh "${packages[@]}"
