#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test Kestrim Auth.
# Idempotent: prints nothing and touches nothing when every package is present.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake make pkg-config
  # Qt 6 and the libraries the app links
  qt6-base-dev qt6-declarative-dev qt6-svg-dev qt6-tools-dev qt6-l10n-tools qt6-translations-l10n
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtqml-models qml6-module-qtquick-dialogs
  qml6-module-qt-labs-folderlistmodel
  qml6-module-qttest libqt6svg6 qtkeychain-qt6-dev qcoro-qt6-dev nlohmann-json3-dev libssl-dev
  fonts-material-design-icons-iconfont fonts-dejavu-core
  # tests and benchmarks: private keyring and D-Bus, headless display, peers
  gnome-keyring libsecret-tools dbus dbus-x11 xvfb xauth libgl1-mesa-dri
  python3 python3-dbusmock openssl libbenchmark-dev liboath-dev
  # the accessibility test reads the app over AT-SPI as a screen reader does
  at-spi2-core python3-pyatspi gir1.2-atspi-2.0
  # import and export: QR decoding and encoding, Argon2id for backups; qrencode draws test codes
  libzxing-dev libqrencode-dev qrencode libargon2-dev
  # checks (scripts/check.sh), sanitizer and fuzz builds (scripts/sanitize.sh, scripts/fuzz.sh):
  # clang 14 with its sanitizer runtimes and libFuzzer, llvm-symbolizer for readable reports;
  # qmllint, and the QtQml types (Connections, Binding) it checks against
  clang-format clang-tidy clang libclang-rt-14-dev llvm qt6-declarative-dev-tools
  qml6-module-qtqml
  # the desktop entry and the AppStream description are validated by the tests; the Debian
  # package's test builds it with cpack, whose library dependencies dpkg-shlibdeps finds
  desktop-file-utils appstream dpkg-dev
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
