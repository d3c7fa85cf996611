#!/usr/bin/env bash
# Installs what Relvane needs to build, run and test, when it is missing.
# Debian 12 (run as root). On Arch Linux it prints the pacman line instead.
set -euo pipefail

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git clang-format python3
  qt6-base-dev libqt6svg6 libssl-dev libopus-dev libsdl2-dev libc6-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang
  xvfb xauth dbus pulseaudio pulseaudio-utils sox fontconfig fonts-dejavu-core locales
)

if command -v pacman >/dev/null 2>&1 && ! command -v apt-get >/dev/null 2>&1; then
  echo "On Arch Linux install: pacman -S --needed base-devel cmake ninja pkgconf qt6-base qt6-svg clang openssl opus sdl2 gtest benchmark xorg-server-xvfb dbus pulseaudio sox fontconfig ttf-dejavu"
  exit 0
fi

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]} — run this as root (or with sudo)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq </dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
