#!/usr/bin/env bash
# Installs what Relvane needs to build, run and test, when it is missing.
# Debian 12: as root, or as a normal user through sudo (asked only when
# something is missing). On Arch Linux it prints the pacman line instead.
set -euo pipefail

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git clang-format python3 ccache
  qt6-base-dev qt6-base-dev-tools libqt6svg6 libssl-dev libopus-dev libogg-dev libopusfile-dev libpulse-dev libwebrtc-audio-processing-dev libc6-dev
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n
  libgtest-dev libgmock-dev libbenchmark-dev
  clang
  xvfb xauth dbus pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber sox fontconfig fonts-dejavu-core fonts-font-awesome locales
  librsvg2-bin desktop-file-utils appstream python3-dbus python3-gi flite python3-numpy at-spi2-core python3-pyatspi
  dpkg-dev debhelper lintian
)

if command -v pacman >/dev/null 2>&1 && ! command -v apt-get >/dev/null 2>&1; then
  echo "On Arch Linux install: sudo pacman -S --needed base-devel cmake ninja ccache pkgconf qt6-base qt6-svg qt6-tools qt6-translations clang openssl opus libogg opusfile libpulse webrtc-audio-processing gtest benchmark xorg-server-xvfb dbus pulseaudio sox fontconfig ttf-dejavu ttf-font-awesome librsvg desktop-file-utils appstream python-dbus python-gobject at-spi2-core python-atspi flite python-numpy"
  exit 0
fi

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "missing packages: ${missing[*]} — install them as root (sudo is not available)" >&2
    exit 1
  fi
  echo "Installing missing packages with sudo: ${missing[*]}"
  as_root=(sudo)
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq </dev/null
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
