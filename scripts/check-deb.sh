#!/usr/bin/env bash
# Checks a built Relvane .deb: the files it installs are the ones
# `cmake --install` installs (the manual page and long documents compressed
# as Debian does, plus the copyright file), with the program, the desktop
# entry, the icons, the AppStream data, the manual page and the machine-
# readable copyright with both licences; the packaged program prints its
# version and speaks German under a German locale; lintian reports no error.
#   scripts/check-deb.sh PACKAGE.deb [BUILD_DIR]
# BUILD_DIR (default ./build) is a configured build of this tree whose
# install rules the package is compared with.
set -uo pipefail
deb=$(readlink -f "$1")
build=$(readlink -f "${2:-$(dirname "$0")/../build}")
cd "$(dirname "$0")/.."
tmp=$(mktemp -d /tmp/relvane-debcheck.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
. scripts/check-lib.sh

dpkg-deb -x "$deb" "$tmp/root"
version=$(dpkg-deb -f "$deb" Version)
root=$tmp/root

has() { [ -s "$root/$1" ] || { echo "missing: /$1"; return 1; }; }
check "program" has usr/bin/relvane
check "desktop entry" has usr/share/applications/Relvane.desktop
check "AppStream data" has usr/share/metainfo/Relvane.metainfo.xml
check "manual page" has usr/share/man/man1/relvane.1.gz
check "scalable icon" has usr/share/icons/hicolor/scalable/apps/Relvane.svg
icons() {
  local size bad=0
  for size in 16 22 24 32 48 64 128 256 512 1024; do
    has "usr/share/icons/hicolor/${size}x${size}/apps/Relvane.png" || bad=1
  done
  return $bad
}
check "icons at every size" icons

copyright() {
  local c=$root/usr/share/doc/relvane/copyright
  has usr/share/doc/relvane/copyright || return 1
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$c" &&
    grep -q '^License: GPL-3.0-or-later' "$c" &&
    grep -q '^License: CC0-1.0' "$c" &&
    grep -q 'common-licenses/GPL-3' "$c" || { echo "copyright lacks the format line or a licence"; return 1; }
}
check "machine-readable copyright with GPL-3.0-or-later and CC0-1.0" copyright

check "desktop entry valid" desktop-file-validate "$root/usr/share/applications/Relvane.desktop"
metainfo() {
  # Warnings are allowed (the component id is the portal's application id,
  # not a reverse domain name); errors are not.
  local out
  has usr/share/metainfo/Relvane.metainfo.xml || return 1
  out=$(appstreamcli validate --no-net "$root/usr/share/metainfo/Relvane.metainfo.xml" 2>&1)
  ! grep -q '^E:' <<<"$out" || { echo "$out"; return 1; }
}
check "AppStream data valid" metainfo

# The packaged program runs from the extracted tree: no display needed for
# --version and --help.
prints_version() {
  local out
  out=$(env -i PATH=/usr/bin:/bin HOME="$tmp" "$root/usr/bin/relvane" --version 2>&1)
  grep -qF "${version%%-*}" <<<"$out" || { echo "--version said: $out"; return 1; }
}
check "packaged program prints its version ($version)" prints_version
speaks_german() {
  local out
  out=$(env -i PATH=/usr/bin:/bin HOME="$tmp" LANG=de_DE.UTF-8 "$root/usr/bin/relvane" --help 2>&1)
  grep -q 'SvxLink-Reflektor-Client' <<<"$out" || { echo "--help said: $out"; return 1; }
  out=$(env -i PATH=/usr/bin:/bin HOME="$tmp" LANG=C.UTF-8 "$root/usr/bin/relvane" --help 2>&1)
  grep -q 'SvxLink reflector client' <<<"$out" || { echo "--help under C said: $out"; return 1; }
}
check "packaged program carries the German translation" speaks_german

same_files() {
  # What cmake --install puts down, against the package; Debian compresses
  # the manual page and long documents and adds its copyright file.
  cmake --install "$build" --prefix "$tmp/cmake/usr" >/dev/null || return 1
  (cd "$tmp/cmake" && find . -type f | sed 's|^\./||' | sort) >"$tmp/cmake.list"
  (cd "$root" && find . -type f | sed 's|^\./||; s|\.gz$||' |
     grep -v '^usr/share/doc/relvane/\(copyright\|changelog\)$' | sort) >"$tmp/deb.list"
  diff -u "$tmp/cmake.list" "$tmp/deb.list"
}
check "the package installs what cmake --install installs" same_files

lintian_clean() {
  lintian --fail-on error "$deb"
}
check "lintian reports no error" lintian_clean

check_summary "Debian package"
