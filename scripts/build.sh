#!/usr/bin/env bash
# Installs what is missing, then configures and builds a release build in ./build.
#   scripts/build.sh [cmake --build arguments, e.g. --target kestrim-auth]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -Wno-dev >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" "$@"
