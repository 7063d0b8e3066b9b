#!/usr/bin/env bash
# Builds the project with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/asan-build.sh, in ./build-asan) and runs the whole test suite there, headless, with
# the same private D-Bus session and keyring per test as scripts/test.sh. A sanitizer report
# fails the test that printed it. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KESTRIM_ASAN_BUILD_DIR:-$root/build-asan}
"$root/scripts/asan-build.sh"

export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
source "$root/scripts/sanitizer-options.sh"
# Full allocation stacks: Qt is built without frame pointers, so the fast unwinder stops at the
# first Qt frame, and the suppressions in lsan.supp name Qt frames further up.
export ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0"
ctest --test-dir "$build" --output-on-failure --parallel "${KESTRIM_JOBS:-$(nproc)}" --timeout 900 "$@"
