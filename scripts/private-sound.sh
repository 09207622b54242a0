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
