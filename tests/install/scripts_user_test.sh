#!/usr/bin/env bash
# The run and test scripts for a desktop user: packages go through sudo when
# the caller is not root, and a script started through sudo continues as the
# user who called sudo, with the desktop session's variables. `sudo`, `id`,
# `dpkg-query` and `apt-get` are stand-ins on PATH that record their calls.
# Usage: scripts_user_test.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d /tmp/relvane-scripts.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
log=$work/calls
passed=0
failed=0
expect() { # expect DESCRIPTION ACTUAL WANTED
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else
    failed=$((failed + 1)); printf 'FAILED: %s\n    got:    %s\n    wanted: %s\n' "$1" "$2" "$3"
  fi
}

# `id -u` answers FAKE_UID for the caller and 1000 for any named user.
cat >"$work/bin/id" <<'STUB'
#!/bin/bash
if [ "$1" = -u ] && [ $# -eq 1 ]; then echo "${FAKE_UID:-0}"; exit 0; fi
if [ "$1" = -u ]; then echo 1000; exit 0; fi
exec /usr/bin/id "$@"
STUB
cat >"$work/bin/sudo" <<STUB
#!/bin/bash
echo "sudo \$*" >>"$log"
STUB
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/bash
# Everything is installed but the desktop validators.
case "$*" in *desktop-file-utils*|*appstream*) exit 1 ;; esac
echo "install ok installed"
STUB
cat >"$work/bin/apt-get" <<STUB
#!/bin/bash
echo "apt-get \$*" >>"$log"
STUB
chmod +x "$work/bin/"*
# Only Debian's tools: the Arch branch must not be taken here.
export PATH="$work/bin:/usr/bin:/bin"

# 1. Packages: root installs directly, a normal user through sudo.
for who in root user; do
  : >"$log"
  if [ $who = root ]; then uid=0; else uid=1000; fi
  FAKE_UID=$uid bash "$src/scripts/install-deps.sh" >/dev/null 2>&1
  install_line=$(grep 'apt-get install' "$log" | head -n1)
  case $who in
    root) expect "root installs without sudo" "${install_line%% *}" "apt-get" ;;
    user) expect "a normal user installs through sudo" "${install_line%% env*}" "sudo" ;;
  esac
  expect "only the missing packages ($who)" "${install_line##*--no-install-recommends }" \
    "desktop-file-utils appstream"
done

# 2. Started through sudo: again as the calling user, with the session.
rerun() { # prints what sudo was asked to run, or "stays"
  : >"$log"
  (
    . "$src/scripts/calling-user.sh"
    rerun_as_calling_user /src/scripts/run.sh --config /c.conf
    echo stays >>"$log"
  )
  cat "$log"
}
expect "sudo by a user: continues as that user" \
  "$(env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY -u XAUTHORITY \
       -u XDG_CURRENT_DESKTOP -u XDG_SESSION_TYPE -u HYPRLAND_INSTANCE_SIGNATURE -u RELVANE_CONF \
       FAKE_UID=0 SUDO_USER=alice DISPLAY=:5 bash -c "$(declare -f rerun); src='$src' log='$log' rerun")" \
  "sudo -u alice -H -- env XDG_RUNTIME_DIR=/run/user/1000 DISPLAY=:5 bash /src/scripts/run.sh --config /c.conf"
expect "sudo by root itself: stays" \
  "$(FAKE_UID=0 SUDO_USER=root bash -c "$(declare -f rerun); src='$src' log='$log' rerun")" "stays"
expect "a root shell without sudo (CI): stays" \
  "$(env -u SUDO_USER FAKE_UID=0 bash -c "$(declare -f rerun); src='$src' log='$log' rerun")" "stays"
expect "a normal user: stays" \
  "$(FAKE_UID=1000 SUDO_USER=alice bash -c "$(declare -f rerun); src='$src' log='$log' rerun")" "stays"

echo "desktop user scripts: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
