#!/usr/bin/env bash
# Starts the app as a user would meet it, but in private: its own X server (Xvfb), D-Bus session,
# keyring holding a small vault, and accessibility bus. Then reads the app's accessible tree the
# way a screen reader does (read_tree.py). Usage: run.sh <kestrim-auth binary> <en|de>
set -euo pipefail
app=$1
language=$2
here=$(cd "$(dirname "$0")" && pwd)
exec xvfb-run -a -s "-screen 0 1024x900x24" "$here/../../run-in-session.sh" bash -c '
  set -euo pipefail
  app=$1 language=$2 here=$3
  # The vault as the app stores it in the Secret Service.
  printf "%s" "[{\"name\":\"GitHub\",\"username\":\"jane@example.com\",\"issuer\":\"github.com\",\"secret\":\"JBSWY3DPEHPK3PXP\"},{\"name\":\"\",\"issuer\":\"example.org\",\"secret\":\"MZXW6YTB\",\"digits\":\"8\"}]" |
    secret-tool store --label="Kestrim Auth" user local_vault server "Kestrim Auth" type plaintext
  # The accessibility bus and its registry first, as on a desktop: an app that starts while they
  # are still being started may register with neither.
  /usr/bin/python3 -c "import pyatspi; pyatspi.Registry.getDesktop(0).childCount"
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb LANGUAGE=$language
  # Logos come from a closed port: the cards show letter badges and nothing leaves the machine.
  "$app" --favicon-base-url=http://127.0.0.1:9/ --brand-icon-base-url=http://127.0.0.1:9/ &
  pid=$!
  trap "kill $pid 2>/dev/null; wait $pid 2>/dev/null || true" EXIT
  /usr/bin/python3 ${READ_TREE:-$here/read_tree.py} "$language"
' run-accessibility "$app" "$language" "$here"
