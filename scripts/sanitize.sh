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
# The random interleavings of sync steps run their first 60 seeds here (all 300 in the plain
# build): each step is several times slower under the sanitizers.
export KESTRIM_INTERLEAVING_SEEDS=${KESTRIM_INTERLEAVING_SEEDS:-60}
run() {
  ctest --test-dir "$build" --output-on-failure --parallel "${KESTRIM_JOBS:-$(nproc)}" \
    --timeout 900 "$@"
}
# The Qt Quick test programs (named *_quick) run with full allocation stacks: Qt is built without
# frame pointers, so the fast unwinder stops at the first Qt frame, and a rule in lsan.supp names a
# Qt frame further up. Full stacks make every allocation several times slower, too slow for the
# tests that give a server a fraction of a second, so the other programs keep the fast unwinder.
# Extra arguments go to both ctest runs.
quick='_quick$'
status=0
run -E "$quick" "$@" || status=$?
ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0" run -R "$quick" "$@" || status=$?
exit "$status"
