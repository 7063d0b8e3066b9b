#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test Kestrim Auth and its sync
# service, on a minimal Debian 12 that has only g++, cmake, make and git. The list is grouped by
# what needs each package (build, app, service, tests, checks); every group is installed, since
# one build makes the app, the service and the tests.
# Idempotent: prints nothing and touches nothing when every package is present.
set -euo pipefail

packages=(
  # --- build: what every part of the build needs beyond g++, cmake, make and git
  g++ cmake make pkg-config

  # --- app: Qt 6 and the libraries kestrim-auth links, the QML modules its screens import,
  # its fonts; a run needs a Secret Service (gnome-keyring here) and a session bus
  qt6-base-dev qt6-declarative-dev qt6-declarative-private-dev qt6-svg-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtqml-models qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
  qml6-module-qtqml libqt6svg6 qtkeychain-qt6-dev qcoro-qt6-dev nlohmann-json3-dev libssl-dev
  fonts-material-design-icons-iconfont fonts-dejavu-core gnome-keyring dbus dbus-x11
  # import and export: QR decoding (zxing-cpp) and encoding (libqrencode); Argon2id for backups
  # and for the end-to-end key scheme of cloud accounts (e2e/, shared with the service)
  libzxing-dev libqrencode-dev libargon2-dev

  # --- service: what kestrim-sync adds (HTTP front, SQLite and PostgreSQL stores, mail by libcurl)
  libcpp-httplib-dev libsqlite3-dev libpq-dev libcurl4-openssl-dev

  # --- tests and benchmarks: private keyring and D-Bus, a headless display, the peers the tests
  # talk to (a PostgreSQL server, an SMTP sink, a D-Bus mock), the test CA (openssl), test QR
  # codes (qrencode), Qt Quick Test, Google Benchmark and liboath for the reference codes
  qml6-module-qttest libsecret-tools xvfb xauth libgl1-mesa-dri
  python3 python3-dbusmock python3-aiosmtpd postgresql openssl qrencode
  libbenchmark-dev liboath-dev
  # the accessibility test reads the app over AT-SPI as a screen reader does
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  # the desktop entry and the AppStream description are validated by the tests; the Debian
  # package's test builds it with cpack, whose library dependencies dpkg-shlibdeps finds (cpack
  # needs the file utility for that)
  desktop-file-utils appstream dpkg-dev file
  # the sync service's package test verifies its unit with systemd-analyze
  systemd

  # --- checks (scripts/check.sh), sanitizer and fuzz builds (scripts/sanitize.sh,
  # scripts/fuzz.sh): clang-format and clang-tidy; clang 14 with its sanitizer runtimes and
  # libFuzzer, llvm-symbolizer for readable reports; qmllint
  clang-format clang-tidy clang libclang-rt-14-dev llvm qt6-declarative-dev-tools
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

if ((EUID == 0)); then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: missing packages (${missing[*]}) and neither root nor sudo available" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
