#!/usr/bin/env bash
# Builds make_screenshots and renders every screen state in both themes and both languages into
# docs/screenshots/ (<state>-<theme>-<lang>.png: home-*, gate-*, cloud-*, import-* and export-* states), under a
# private Xvfb display. Offline: the vault is made up, the logos come from a loopback server
# inside the tool and the cloud screens talk to a made-up cloud service on loopback.
#   scripts/screenshots.sh [BUILD_DIR [STATE...]]   (default: build, every state)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
out=$root/docs/screenshots
all_states="home-empty home-list home-dialog home-delete home-unavailable home-unsaved gate-spinner gate-locked-error
  cloud-auth-login-error cloud-auth-signup-success cloud-reset-request cloud-reset-token
  cloud-menu cloud-menu-unreadable cloud-menu-problem cloud-removal cloud-change-password-error
  import-add import-add-advanced import-preview import-password import-scan export-backup export-warning export-qr"
shift || true
states=${*:-$all_states}
for state in $states; do
  case " $(echo $all_states) " in
    *" $state "*) ;;
    *) echo "unknown state: $state (one of: $(echo $all_states))" >&2; exit 2 ;;
  esac
done

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -DKESTRIM_BUILD_SCREENSHOT_TOOL=ON -Wno-dev >/dev/null
fi
cmake --build "$build" --target make_screenshots --parallel "$(nproc)"
tool=$build/docs/screenshots/make_screenshots

# Nothing of the user's may be read or written: private settings and runtime folders.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/runtime"
export XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/runtime
unset QT_QPA_PLATFORM

cat >"$scratch/all.sh" <<INNER
set -eu
for state in $(echo $states); do
  for theme in light dark; do
    for lang in en de; do
      file="$out/\$state-\$theme-\$lang.png"
      # the spinner's arc is drawn fully about a second in
      settle=1500; [ "\$state" = gate-spinner ] && settle=1000
      "$tool" --theme "\$theme" --lang "\$lang" --state "\${state#home-}" --settle-ms "\$settle" \\
        --out "\$file"
      echo "wrote \${file#$root/}"
    done
  done
done
INNER
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$scratch/all.sh"
