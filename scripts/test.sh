#!/usr/bin/env bash
# Installs what is missing, builds, runs the static checks (scripts/check.sh: formatting,
# clang-tidy, qmllint) and the whole test suite headless. Tests that need the secure store start
# their own private D-Bus session and keyring; screen tests run on Qt's offscreen platform.
# Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh"
checks=0
"$root/scripts/check.sh" "$root/build" || checks=$?
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
ctest --test-dir "$root/build" --output-on-failure --parallel "$(nproc)" --timeout 600
exit "$checks"
