#!/usr/bin/env bash
# Builds the tests whose threads are the standard library's own (the replace
# policy's writers, the thumbnail worker and the diff search, an export of
# every slot beside a put) with ThreadSanitizer into build-tsan, and runs them;
# any report fails the run. Arguments go to cmake (-DTILEWRIGHT_WARNINGS_AS_ERRORS=ON,
# as CI passes). Qt is in put_tests for its image classes, whose own pooled
# threads are left out by scripts/tsan-suppressions.txt (it says why).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-tsan
targets=(common_tests browser_tests put_tests)
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTILEWRIGHT_TESTS=ON \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" --target "${targets[@]}"

# ThreadSanitizer's shadow memory does not fit beside the wider address-space
# randomisation of newer kernels: the tests run without it.
norandom=()
if command -v setarch >/dev/null 2>&1; then
  norandom=(setarch "$(uname -m)" -R)
fi
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan-suppressions.txt ${TSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
status=0
for target in "${targets[@]}"; do
  binary=$(find "$build/tests" -name "$target" -type f -perm -u+x | head -n 1)
  echo "== $target"
  "${norandom[@]}" "$binary" --gtest_brief=1 || status=1
done
exit "$status"
