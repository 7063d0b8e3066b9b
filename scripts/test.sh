#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite headless. Tests that need the
# secure store start their own private D-Bus session and keyring; screen tests run on Qt's
# offscreen platform; the service's tests start their own PostgreSQL and mail sink.
# The static checks (formatting, clang-tidy, qmllint) are a stage of their own:
# scripts/check.sh, which CI runs after this.
# Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
ctest --test-dir "$root/build" --output-on-failure --parallel "$(nproc)" --timeout 600
