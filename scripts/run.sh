#!/usr/bin/env bash
# Installs what is missing, builds, and runs Relvane. Without a configuration
# of your own it runs against the bundled reflector simulator (scripts/demo.sh).
# Run it as yourself: missing packages are installed through sudo, and the
# program always runs as you (started through sudo, it switches back to you).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
. scripts/calling-user.sh
rerun_as_calling_user "$PWD/scripts/run.sh" "$@"
bash scripts/build.sh

have_config() {
  for a in "$@"; do case "$a" in -c|--config|--config=*) return 0 ;; esac; done
  [ -n "${RELVANE_CONF:-}" ] && return 0
  [ -n "${HOME:-}" ] && [ -r "${XDG_CONFIG_HOME:-$HOME/.config}/relvane/relvane.conf" ] && return 0
  [ -r /etc/relvane/relvane.conf ]
}

if have_config "$@"; then
  exec ./build/src/app/relvane "$@"
fi
echo "No configuration of your own found: running the demo against the bundled reflector simulator."
exec bash scripts/demo.sh "$@"
