#!/usr/bin/env bash
# Builds the libraries without Qt (common, patcher, slots, codec, browser) and
# their tests for 64-bit Windows with Debian's MinGW-w64 (GoogleTest from its
# sources in /usr/src/googletest), and runs the tests under Wine. Installs
# what is missing. Arguments go to cmake (-DTILEWRIGHT_WARNINGS_AS_ERRORS=ON,
# as CI passes). The build and Wine's prefix live in build-windows.
set -euo pipefail
cd "$(dirname "$0")/.."

# The 64-bit MinGW-w64 compiler with posix threads alone (std::thread needs
# them); the mingw-w64 metapackage would add the 32-bit and win32-thread ones.
scripts/install-packages.sh cmake ninja-build g++-mingw-w64-x86-64-posix wine64 libgtest-dev

build=build-windows
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTILEWRIGHT_CORE_ONLY=ON -DTILEWRIGHT_TESTS=ON \
  -DTILEWRIGHT_GTEST_SOURCE=/usr/src/googletest \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" \
  "${launcher[@]}" "$@"
cmake --build "$build"

# A prefix of our own (Wine wants it owned by the user who runs it), made once;
# no debug chatter, and no question about Mono or Gecko.
export WINEPREFIX="$PWD/$build/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init >/dev/null 2>&1 || true
  "$wineserver" -w
fi

status=0
(cd "$build" && ctest --output-on-failure --timeout 1200 -j"$(nproc)") || status=$?
"$wineserver" -k >/dev/null 2>&1 || true
exit "$status"
