# Sourced by run.sh and test.sh after the packages are in place. When the
# script was started through sudo by a normal user, it starts itself again
# as that user: the build, the tests and the program never run as root on
# a desktop user's behalf. Root's own runs (CI, a root shell) are left alone.
# Usage: rerun_as_calling_user SCRIPT_ABSOLUTE_PATH "$@"
rerun_as_calling_user() {
  [ "$(id -u)" -eq 0 ] || return 0
  [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] || return 0
  local uid
  uid=$(id -u "$SUDO_USER") || return 0
  # sudo dropped the desktop session's variables; find them again.
  local runtime=${XDG_RUNTIME_DIR:-/run/user/$uid}
  [ "$runtime" = "/run/user/0" ] && runtime=/run/user/$uid
  local vars=("XDG_RUNTIME_DIR=$runtime")
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -S "$runtime/bus" ]; then
    vars+=("DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus")
  fi
  local name
  for name in DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP \
              XDG_SESSION_TYPE HYPRLAND_INSTANCE_SIGNATURE RELVANE_CONF; do
    [ -n "${!name:-}" ] && vars+=("$name=${!name}")
  done
  echo "Continuing as $SUDO_USER (started through sudo)." >&2
  exec sudo -u "$SUDO_USER" -H -- env "${vars[@]}" bash "$@"
}
