#!/usr/bin/env bash
# Installs the Debian packages that building and running Tilewright need, when
# missing: the compiler and Qt, the credential store's library, pyftpdlib for
# the demo encoding service that scripts/run.sh starts, and Xvfb for running
# the program where there is no display. What only the tests need is installed
# by scripts/test-deps.sh.
set -euo pipefail
cd "$(dirname "$0")"

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qtkeychain-qt6-dev qt6-qpa-plugins libpng-dev
  python3 python3-pyftpdlib python3-openssl
  xvfb xauth
)

./install-packages.sh "${packages[@]}"
