#!/usr/bin/env bash
# Installs the build into a throw-away prefix and checks the tree a desktop
# and a software centre read: the desktop entry and the AppStream data pass
# their validators, the icon exists at every size it claims, the names that
# tie the pieces together agree, and the installed program runs.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=$1
dest=$(mktemp -d /tmp/relvane-install.XXXXXX)
trap 'rm -rf "$dest"' EXIT
prefix=$dest/usr
. "$(dirname "$0")/../../scripts/check-lib.sh"

if ! cmake --install "$build" --prefix "$prefix" >"$dest/install.log" 2>&1; then
  cat "$dest/install.log"
  echo "0 passed, 1 failed"
  exit 1
fi

desktop=$prefix/share/applications/Relvane.desktop
metainfo=$prefix/share/metainfo/Relvane.metainfo.xml
key() { sed -n "s/^$1=//p" "$desktop" | head -n1; }

no_errors_desktop() {
  local out
  out=$(desktop-file-validate "$desktop" 2>&1) || { echo "$out"; return 1; }
  ! grep -q 'error:' <<<"$out" || { echo "$out"; return 1; }
}
# Warnings are allowed: the component id is the portal's application id,
# "Relvane", which is not a reverse domain name.
no_errors_appstream() {
  local out
  out=$(appstreamcli validate --no-net "$metainfo" 2>&1)
  ! grep -q '^E:' <<<"$out" || { echo "$out"; return 1; }
  grep -q 'cid-desktopapp-is-not-rdns\|Validation was successful' <<<"$out" || { echo "$out"; return 1; }
}
png_size() { # prints WIDTHxHEIGHT from the PNG header
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $3*256+$4, $7*256+$8 }'
}
icons_at_every_size() {
  local bad=0 size file
  for size in 16 22 24 32 48 64 128 256 512 1024; do
    file=$prefix/share/icons/hicolor/${size}x${size}/apps/$(key Icon).png
    if [ ! -f "$file" ]; then echo "missing $file"; bad=1; continue; fi
    [ "$(png_size "$file")" = "${size}x${size}" ] || { echo "$file is $(png_size "$file")"; bad=1; }
  done
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$(key Icon).svg" ] || { echo "no scalable icon"; bad=1; }
  return $bad
}
exec_names_installed_program() {
  local exe
  exe=$(key Exec | awk '{print $1}')
  [ "$exe" = relvane ] && [ -x "$prefix/bin/$exe" ] && [ "$(key TryExec)" = "$exe" ] ||
    { echo "Exec=$(key Exec) TryExec=$(key TryExec)"; return 1; }
}
names_agree() {
  # The portal knows the program by its desktop file name, the window
  # manager by its window class, the software centre by the launchable.
  [ "$(key StartupWMClass)" = Relvane ] || { echo "StartupWMClass=$(key StartupWMClass)"; return 1; }
  grep -q '<launchable type="desktop-id">Relvane.desktop</launchable>' "$metainfo" ||
    { echo "launchable does not name Relvane.desktop"; return 1; }
  grep -q '<binary>relvane</binary>' "$metainfo" || { echo "no <binary>relvane</binary>"; return 1; }
}
version_agrees() {
  local v
  v=$(QT_QPA_PLATFORM=offscreen "$prefix/bin/relvane" --version </dev/null) || { echo "$v"; return 1; }
  [[ "$v" =~ ^Relvane\ ([0-9.]+)$ ]] || { echo "--version printed: $v"; return 1; }
  v=${BASH_REMATCH[1]}
  grep -q "<release version=\"$v\"" "$metainfo" || { echo "no release $v in the metainfo"; return 1; }
  grep -q "^\.TH RELVANE 1 .*\"Relvane $v\"" "$prefix/share/man/man1/relvane.1" ||
    { echo "the manual page is not for $v"; return 1; }
}
licence_installed() {
  grep -q 'GNU GENERAL PUBLIC LICENSE' "$prefix/share/doc/relvane/LICENSE" &&
    grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" &&
    grep -q '<metadata_license>CC0-1.0</metadata_license>' "$metainfo"
}

check "desktop entry validates" no_errors_desktop
check "AppStream data validates" no_errors_appstream
check "icon at every size" icons_at_every_size
check "Exec names the installed program" exec_names_installed_program
check "desktop file, window class and AppStream names agree" names_agree
check "installed program runs; version agrees with AppStream and manual" version_agrees
check "licence installed and declared" licence_installed

check_summary "install tree"
