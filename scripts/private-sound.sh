# Sourced by scripts: a private PulseAudio server with one null output, for
# machines without a sound server and for tests. After
#   start_private_sound DIR
# PULSE_SERVER points at it and PRIVATE_SOUND_PID holds its process id.
start_private_sound() {
  local dir=$1
  mkdir -p "$dir/home" "$dir/runtime" "$dir/config" "$dir/state"
  chmod 700 "$dir" "$dir/runtime"
  cat > "$dir/server.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=ondara_null sink_properties=device.description=Null_Output
set-default-sink ondara_null
PA
  env -u PULSE_SERVER -u DBUS_SESSION_BUS_ADDRESS HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
    XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" \
    pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --realtime=no --high-priority=no --log-target=file:"$dir/server.log" &
  PRIVATE_SOUND_PID=$!
  export PULSE_SERVER="unix:$dir/native"
  local _
  for _ in $(seq 200); do
    [ -S "$dir/native" ] && pactl info >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "private sound server did not start:"; cat "$dir/server.log" 2>/dev/null
  return 1
}

# The same over PipeWire: a private session bus, pipewire, wireplumber and
# pipewire-pulse, with the same null output. After
#   start_private_pipewire DIR
# PULSE_SERVER points at pipewire-pulse and PRIVATE_SOUND_PIDS holds the
# processes to end (PRIVATE_SOUND_PID the first of them).
start_private_pipewire() {
  local dir=$1
  mkdir -p "$dir/home" "$dir/runtime" "$dir/config" "$dir/state"
  chmod 700 "$dir" "$dir/runtime"
  local env=(env -u PULSE_SERVER -u PIPEWIRE_REMOTE -u PIPEWIRE_RUNTIME_DIR HOME="$dir/home"
    XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus")
  PRIVATE_SOUND_PIDS=()
  "${env[@]}" dbus-daemon --session --address="unix:path=$dir/bus" --nofork --nopidfile --nosyslog \
    >>"$dir/server.log" 2>&1 &
  PRIVATE_SOUND_PIDS+=($!)
  local _
  for _ in $(seq 200); do [ -S "$dir/bus" ] && break; sleep 0.05; done
  "${env[@]}" pipewire >>"$dir/server.log" 2>&1 &
  PRIVATE_SOUND_PIDS+=($!)
  for _ in $(seq 200); do [ -S "$dir/runtime/pipewire-0" ] && break; sleep 0.05; done
  "${env[@]}" wireplumber >>"$dir/server.log" 2>&1 &
  PRIVATE_SOUND_PIDS+=($!)
  "${env[@]}" pipewire-pulse >>"$dir/server.log" 2>&1 &
  PRIVATE_SOUND_PIDS+=($!)
  PRIVATE_SOUND_PID=${PRIVATE_SOUND_PIDS[0]}
  export PULSE_SERVER="unix:$dir/runtime/pulse/native"
  for _ in $(seq 200); do
    [ -S "$dir/runtime/pulse/native" ] && pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  if ! pactl info >/dev/null 2>&1; then
    echo "private PipeWire server did not start:"; cat "$dir/server.log" 2>/dev/null
    return 1
  fi
  pactl load-module module-null-sink sink_name=ondara_null sink_properties=device.description=Null_Output >/dev/null
  # the session manager makes a new sink the default a moment later
  for _ in $(seq 100); do
    pactl set-default-sink ondara_null 2>/dev/null
    [ "$(pactl get-default-sink)" = ondara_null ] && return 0
    sleep 0.05
  done
  echo "private PipeWire server has no null output"
  return 1
}
