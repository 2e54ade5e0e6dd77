#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, when missing.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config
  libgtkmm-3.0-dev libcurl4-openssl-dev rapidjson-dev libdbusmenu-glib-dev
  libsqlite3-dev libcmark-dev
  libgtest-dev libgmock-dev libbenchmark-dev librsvg2-bin
  # run
  bash xdotool dbus
  # test
  xvfb xauth dbus-x11 python3 python3-dbus libglib2.0-bin curl desktop-file-utils appstream
  # the tray as a real desktop panel shows it (tests/ui/tray_host_check.sh)
  xfce4-panel
  # the sources' format check (scripts/check-format.sh)
  clang-format-14
  # sanitizer builds and fuzz targets (scripts/ci-sanitizers.sh, scripts/ci-fuzz.sh)
  clang libclang-rt-14-dev llvm
  # end-to-end journeys: the accessibility bus and its Python bindings, screenshots
  at-spi2-core python3-gi gir1.2-atspi-2.0 gir1.2-gtk-3.0
  # the emoji of the status bar, as a desktop shows them
  fonts-noto-color-emoji
  # the Debian package and its checks (scripts/build-deb.sh, scripts/ci-package.sh)
  build-essential debhelper dpkg-dev lintian binutils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
