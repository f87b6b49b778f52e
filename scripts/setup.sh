#!/usr/bin/env bash
# Installs the Debian packages Pocketwell needs that are not installed yet.
# Usage: scripts/setup.sh [build|test]   (test adds the packages of the test suite)
set -euo pipefail

build_packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-image-formats-plugins libqt6svg6 qt6-qpa-plugins qt6-translations-l10n
  libxkbcommon-dev libxcb1-dev libx11-xcb-dev libxcb-xfixes0-dev libxcb-res0-dev libxcb-keysyms1-dev
  libxcb-damage0-dev
  libssl-dev libicu-dev libsecret-1-dev libsimdjson-dev zlib1g-dev
  libwayland-dev libwayland-bin plasma-wayland-protocols
  libgtest-dev libgmock-dev libbenchmark-dev
  libglib2.0-bin
  imagemagick
)
test_packages=(
  xvfb xauth openbox xclip xdotool x11-utils dbus-daemon dbus-bin gnome-keyring libsecret-tools trayer
  desktop-file-utils
  clang libclang-rt-14-dev
  dpkg-dev
  at-spi2-core python3 python3-gi python3-pyatspi gir1.2-atspi-2.0
  sway wl-clipboard xwayland wtype grim qt6-wayland kwin-wayland
  gnome-shell dconf-service dconf-gsettings-backend gir1.2-gtk-4.0 procps
)

wanted=("${build_packages[@]}")
if [ "${1:-build}" = test ]; then
  wanted+=("${test_packages[@]}")
fi

# The interface is Chinese: without a CJK font every character draws as a box.
if ! fc-list :lang=zh 2>/dev/null | grep -q .; then
  wanted+=(fonts-wqy-microhei)
fi

missing=()
for p in "${wanted[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null || { command -v sudo >/dev/null 2>&1 && [ -t 0 ]; }; then
  as_root=(sudo)
else
  echo "Pocketwell needs these Debian packages: ${missing[*]}" >&2
  echo "Run this script as root, or install sudo and allow your user to use it." >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
