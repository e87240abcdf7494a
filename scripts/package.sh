#!/usr/bin/env bash
# Builds Tilewright's Debian package in ./build-package (the tested -O2 build, prefix /usr,
# Debian's hardening flags) and prints the .deb's path as its last line.
# Arguments go to cmake's configure step, e.g. -DTILEWRIGHT_WARNINGS_AS_ERRORS=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh >&2

# dpkg-shlibdeps and dpkg-buildflags come with dpkg-dev; cpack's strip step needs binutils.
missing=()
for package in dpkg-dev binutils file; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DTILEWRIGHT_TESTS=OFF -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  "${launcher[@]}" "$@" >&2
cmake --build build-package >&2
rm -f build-package/tilewright_*.deb
(cd build-package && cpack -G DEB) >&2
debs=(build-package/tilewright_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package.sh: cpack made no single tilewright .deb" >&2
  exit 1
fi
echo "$(pwd)/${debs[0]}"
