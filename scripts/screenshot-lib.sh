# Shared by the screenshot scripts (sourced, not run): the two Omarchy
# palettes the pictures are taken in, and a run directory with a private
# PulseAudio of its own.

# screenshot_work: a work directory in $work and the pids array; at exit
# the processes in pids are ended and the directory removed.
screenshot_work() {
  work=$(mktemp -d /tmp/rlv-shots.XXXXXX)
  pids=()
  trap screenshot_cleanup EXIT
}
screenshot_cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}

# screenshot_themes DIR: DIR/dark and DIR/light, each with a colors.toml.
screenshot_themes() {
  local name bg fg accent sel red green yellow
  while read -r name bg fg accent sel red green yellow; do
    mkdir -p "$1/$name"
    cat >"$1/$name/colors.toml" <<T
accent = "$accent"
background = "$bg"
foreground = "$fg"
selection_background = "$sel"
color0 = "$bg"
color1 = "$red"
color2 = "$green"
color3 = "$yellow"
color11 = "$yellow"
color4 = "$accent"
color8 = "#888888"
color15 = "$fg"
T
  done <<L
dark #1a1b26 #c0caf5 #7aa2f7 #33467c #f7768e #9ece6a #e0af68
light #e1e2e7 #3760bf #2e7de9 #99a7df #c64343 #387068 #8c6c3e
L
}

# screenshot_run PARENT SOURCE [MODULE...]: a new run directory under PARENT
# (home, runtime and state folders; HOME and XDG_RUNTIME_DIR point there),
# in $run, with a PulseAudio whose default sink is the null sink "rlvtest",
# its default source SOURCE, and the MODULEs loaded too. Its pid goes into
# the caller's pids array; PULSE_SERVER is set.
screenshot_run() {
  local parent=$1 source=$2 loads=() m
  shift 2
  run=$(mktemp -d "$parent/run.XXXX")
  mkdir -p "$run/home" "$run/rt" "$run/state"
  chmod 700 "$run/rt"
  export HOME=$run/home XDG_RUNTIME_DIR=$run/rt
  for m in "$@"; do loads+=(-L "$m"); done
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L "module-null-sink sink_name=rlvtest sink_properties=device.description=Relvane-Test-Sink" \
    "${loads[@]}" -L module-native-protocol-unix >"$run/pa.log" 2>&1 &
  pids+=("$!")
  sleep 1.5
  export PULSE_SERVER=unix:$run/rt/pulse/native
  pactl set-default-sink rlvtest
  pactl set-default-source "$source"
}
