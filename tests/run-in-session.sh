#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a fresh, unlocked gnome-keyring, so tests
# use the real Secret Service without touching the user's own keyring. The keyring daemon and the
# throwaway folder go away when the command ends, however it ends.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -m 0700 "$tmp/runtime"
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime" HOME="$tmp/home"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$HOME"
# The keyring daemon runs in the foreground as a child of the session shell (a daemonised one
# outlives the bus when the command ends before it has connected), and the command starts only
# once the daemon owns the Secret Service name (else D-Bus activation would start a second one).
dbus-run-session -- bash -c '
  printf test-password | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null &
  keyring=$!
  trap "kill $keyring 2>/dev/null; wait $keyring 2>/dev/null || true" EXIT
  for _ in $(seq 200); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true" && break
    sleep 0.05
  done
  "$@"' kestrim-session "$@"
