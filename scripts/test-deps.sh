#!/usr/bin/env bash
# Installs the Debian packages that only the tests need, when missing:
# GoogleTest, a private session bus (dbus-run-session) with a GNOME keyring for
# the credential store, strace for the kill tests, ImageMagick for bitmaps
# written by another program, GNU time for the benchmarks, the package
# validators, and the tools that drive the desktop program on a virtual display.
# What the program needs to build and run is in deps.sh.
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
)

./install-packages.sh "${packages[@]}"
