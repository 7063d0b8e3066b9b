#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kestrim Auth. Arguments go to the app.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh"
exec "$root/build/app/kestrim-auth" "$@"
