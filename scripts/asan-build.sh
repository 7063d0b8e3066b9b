#!/usr/bin/env bash
# Configures and builds the clang sanitizer build: AddressSanitizer and
# UndefinedBehaviorSanitizer on everything, plus the libFuzzer targets in fuzz/. One build serves
# scripts/sanitize.sh (the test suite) and scripts/fuzz.sh (the fuzz targets).
#   scripts/asan-build.sh [cmake --build arguments, e.g. --target fuzz_totp]
# The build folder is ./build-asan unless KESTRIM_ASAN_BUILD_DIR says otherwise.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KESTRIM_ASAN_BUILD_DIR:-$root/build-asan}
"$root/scripts/install-deps.sh"

# -fno-sanitize=function: clang 14's function-type check rejects QCoro's coroutine frames.
# -fno-sanitize-recover: undefined behaviour stops the program instead of printing and going on.
flags="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined"
flags="$flags -fno-omit-frame-pointer"
cmake -S "$root" -B "$build" -Wno-dev \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DKESTRIM_BUILD_TESTS=ON -DKESTRIM_BUILD_BENCHMARKS=OFF \
  -DKESTRIM_BUILD_SCREENSHOT_TOOL=OFF -DKESTRIM_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" --parallel "${KESTRIM_JOBS:-$(nproc)}" "$@"
