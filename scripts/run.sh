#!/usr/bin/env bash
# Installs what is missing, builds the app (only the app: not the service, tests or
# benchmarks), and starts Kestrim Auth. Arguments go to the app.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh" --target kestrim-auth
exec "$root/build/app/kestrim-auth" "$@"
