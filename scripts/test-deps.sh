#!/usr/bin/env bash
# Installs the Debian packages that only the tests need, when missing: the
# package validators and the tools that drive the desktop program on a virtual
# display. What the program needs to build and run is in deps.sh.
set -euo pipefail

packages=(
  lintian desktop-file-utils appstream
  xvfb xauth xdotool imagemagick
  dpkg-dev file man-db
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
