#!/usr/bin/env bash
# Gives a command a private headless sound output that keeps real time, and keeps what it played.
#
#   scripts/sound-harness.sh [--dir DIR] COMMAND [ARG...]  # runs COMMAND, then stops the sound server
#   scripts/sound-harness.sh [--dir DIR]                   # prints the environment, runs until stopped
#
# A PulseAudio server of its own serves a null sink at 48000 Hz, 2 channels, s16le. The ALSA
# configuration (ALSA_CONFIG_PATH) defines one device, "default", which plays into that sink
# through ALSA's pulse plugin while ALSA's file plugin copies every frame into DIR/out.raw (raw
# s16le, 2 channels) — so PortAudio lists exactly that one device and the file holds exactly what
# the program played. The sink itself paces the stream at real time; ALSA's null or file plugins
# alone would run a callback stream about a thousand times too fast. parecord keeps reading the
# sink's monitor (into DIR/monitor.raw) from 2.5 s before the command starts, because an idle sink
# stalls a new stream's first callbacks for up to about 1.75 s.
#
# The command runs with PULSE_SERVER, ALSA_CONFIG_PATH, PULSE_COOKIE (a file in DIR, so that
# nothing is written into $HOME) and SOUND_HARNESS_SERVER_PID (the sound server's PID) set; the
# script ends with its exit status. Without --dir the files go to a new temporary directory whose
# path is printed at the end. Everything the script starts it stops by PID when it ends (command
# mode) or when it gets SIGINT or SIGTERM (serve mode).
set -euo pipefail

dir=""
if [ "${1:-}" = "--dir" ]; then
  dir="$2"
  shift 2
fi
keep_quiet=1
if [ -z "$dir" ]; then
  dir="$(mktemp -d /tmp/sound-harness.XXXXXX)"
  keep_quiet=0
fi
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

server_pid=""
recorder_pid=""
# shellcheck disable=SC2317  # run by the EXIT trap
stop_started() {
  local pid
  for pid in $recorder_pid $server_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_started EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "sound-harness: $1" >&2
  [ -f "$dir/pulse.log" ] && tail -n 20 "$dir/pulse.log" >&2
  exit 1
}

# The sound server: only the modules listed here, anonymous access on a socket in DIR, and its
# runtime and state files (HOME too: it looks for a cookie there) in DIR, so that nothing is shared
# with another sound server or written into the user's home.
cat >"$dir/ci.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse.sock
load-module module-null-sink sink_name=ci_sink rate=48000 channels=2 format=s16le
set-default-sink ci_sink
EOF
mkdir -p "$dir/xdg" "$dir/state"
chmod 700 "$dir/xdg"
export PULSE_COOKIE="$dir/cookie" # the clients' cookie, instead of one in $HOME
XDG_RUNTIME_DIR="$dir/xdg" PULSE_STATE_PATH="$dir/state" HOME="$dir/state" \
  pulseaudio -n -F "$dir/ci.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --log-target="file:$dir/pulse.log" &
server_pid=$!
export PULSE_SERVER="unix:$dir/pulse.sock"
ready=0
for _ in $(seq 200); do
  kill -0 "$server_pid" 2>/dev/null || fail "the PulseAudio server ended while starting"
  if pactl info >/dev/null 2>&1; then
    ready=1
    break
  fi
  sleep 0.05
done
[ "$ready" = 1 ] || fail "the PulseAudio server did not answer within 10 s"

cat >"$dir/asound.conf" <<EOF
pcm.!default {
  type file
  slave.pcm { type pulse }
  file "$dir/out.raw"
  format "raw"
}
ctl.!default { type pulse }
EOF
export ALSA_CONFIG_PATH="$dir/asound.conf"
export SOUND_HARNESS_SERVER_PID="$server_pid"

parecord --raw --device=ci_sink.monitor --rate=48000 --channels=2 --format=s16le --latency-msec=20 \
  "$dir/monitor.raw" &
recorder_pid=$!
sleep 2.5
kill -0 "$recorder_pid" 2>/dev/null || fail "parecord ended while starting"

if [ $# -eq 0 ]; then
  echo "export PULSE_SERVER=$PULSE_SERVER"
  echo "export ALSA_CONFIG_PATH=$ALSA_CONFIG_PATH"
  echo "export PULSE_COOKIE=$PULSE_COOKIE"
  echo "# sound played through ALSA's default device is copied to $dir/out.raw; stop with: kill $$"
  trap 'exit 0' INT TERM
  wait "$server_pid" || true
  fail "the PulseAudio server ended"
fi

# The command's standard error stays its own: the shell's notice about a job that ended by a
# signal (a test may kill the sound server to play a dead device) goes nowhere.
status=0
exec 3>&2 2>/dev/null
"$@" 2>&3 3>&- || status=$?
exec 2>&3 3>&-
[ "$keep_quiet" = 1 ] || echo "sound-harness: what the command played is in $dir/out.raw" >&2
exit "$status"
