#!/usr/bin/env bash
# The demo: installs what is needed, builds, starts the simulated rtl_tcp server with its built-in
# scene and runs the receiver against it, tuned to a steady AM station of the airband so that
# something is heard at once. Closing the receiver's window stops the server. Arguments go to
# vireon after the demo's own (e.g. --tune 132.5 --fm12); later options win.
#
# Without a display (no DISPLAY, or one that does not answer) the receiver runs on a private
# virtual display (Xvfb) and a screenshot of its window is written every 5 seconds. Without a sound
# device (PortAudio lists none) it plays into a private headless sound server
# (scripts/sound-harness.sh), which keeps what was played in a file. The demo says so when it
# happens.
#
# Environment:
#   VIREON_DEMO_PORT     the simulator's port on 127.0.0.1 (default 1234)
#   VIREON_DEMO_SECONDS  close the receiver's window after this many seconds (default: run until
#                        the window is closed, or until Ctrl-C)
#   VIREON_DEMO_OUTPUT   folder for the screenshot, the played sound and the simulator's output
#                        (default demo-output)
#   VIREON_DEMO_BUILD    a build directory whose vireon and rtl_tcp_sim are used as they are;
#                        installing and building are skipped
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VIREON_DEMO_BUILD:-}
if [ -z "$build" ]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh vireon rtl_tcp_sim # the demo runs nothing else
  build=build
fi
port=${VIREON_DEMO_PORT:-1234}
seconds=${VIREON_DEMO_SECONDS:-}
output=${VIREON_DEMO_OUTPUT:-demo-output}
mkdir -p "$output"
output="$(cd "$output" && pwd)"

say() { echo "demo: $*"; }

simulator=""
xvfb=""
sound=""
# Stops what the demo started, by PID, and waits until it is gone (the virtual display is not the
# demo's own child, so `wait` cannot be used for it); keeps the played sound.
# shellcheck disable=SC2317  # run by the EXIT trap
stop_started() {
  local pid
  for pid in $simulator $xvfb; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  if [ -n "$sound" ]; then
    [ -f "$sound/out.raw" ] && mv "$sound/out.raw" "$output/sound.raw"
    rm -rf "$sound"
  fi
}
trap stop_started EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$build/tools/rtl_tcp_sim" --address 127.0.0.1 --port "$port" >"$output/simulator.out" &
simulator=$!
for _ in $(seq 100); do
  grep -q "listening on" "$output/simulator.out" && break
  kill -0 "$simulator" 2>/dev/null || { say "the simulated server did not start (is port $port taken?)"; exit 1; }
  sleep 0.1
done
grep -q "listening on" "$output/simulator.out" || { say "the simulated server did not answer within 10 s"; exit 1; }
say "simulated rtl_tcp server (PID $simulator) on 127.0.0.1:$port with its built-in scene"

headless=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  headless=1
  started="$(bash scripts/headless-display.sh)"
  export DISPLAY="${started#export DISPLAY=}"
  DISPLAY="${DISPLAY%% *}"
  xvfb="${started##*kill }"
  say "no display: the receiver runs on a private virtual display $DISPLAY (Xvfb PID $xvfb)."
  say "  Nothing appears on your screen. A screenshot of its window is written every 5 s to"
  say "  $output/screenshot.png; with DISPLAY=$DISPLAY, xdotool and import drive and show it."
  if [ -z "$seconds" ]; then say "  Press Ctrl-C to stop the demo."; fi
fi

# Without a display nobody reads the help screen: the screenshots show the waterfall instead.
help=()
[ "$headless" = 1 ] && help=(--no-help)
receiver=("$build/app/vireon" --server 127.0.0.1 --port "$port" --minutes 1 --tune 131.55 --am "${help[@]}" "$@")
devices="$("$build/app/vireon" --device 2>&1 | sed -n 's/^PortAudio: \([0-9]*\) device(s) available:$/\1/p')"
if [ "${devices:-0}" = 0 ]; then
  say "no sound device: PortAudio finds none. The receiver plays into a private headless sound"
  say "  server instead (scripts/sound-harness.sh); what it played is kept in $output/sound.raw when"
  say "  the demo ends (play it with: play -t raw -r 48000 -e signed -b 16 -c 2 $output/sound.raw)."
  # The sound server's socket lives in this folder, and a socket's path must be short.
  sound="$(mktemp -d /tmp/vireon-demo-sound.XXXXXX)"
  receiver=(bash scripts/sound-harness.sh --dir "$sound" "${receiver[@]}")
fi

say "the waterfall shows the band around 132 MHz; stations come and go. Click into a burst after it"
say "  has ended to hear it; Home returns to now, F1 shows the help, Escape (or closing the window)"
say "  ends the demo."
"${receiver[@]}" &
receiver_pid=$!

# The window of the receiver, once it exists; empty while it does not.
window() { xdotool search --name '^Vireon SDR$' 2>/dev/null | head -n 1 || true; }

# Escape over the window undoes one thing per press (the help, typed text, the recordings) and then
# closes it, as a click on the window's close button does.
close_window() {
  local id
  for _ in $(seq 8); do
    kill -0 "$receiver_pid" 2>/dev/null || return 0
    id="$(window)"
    if [ -n "$id" ]; then
      xdotool windowactivate "$id" >/dev/null 2>&1 || true # fails without a window manager
      xdotool mousemove --window "$id" 200 200 key Escape >/dev/null 2>&1 || true
    fi
    sleep 1
  done
}

elapsed=0
while kill -0 "$receiver_pid" 2>/dev/null; do
  sleep 1
  elapsed=$((elapsed + 1))
  if [ "$headless" = 1 ] && [ $((elapsed % 5)) = 0 ]; then
    id="$(window)"
    if [ -n "$id" ]; then import -window "$id" "$output/screenshot.png" 2>/dev/null || true; fi
  fi
  if [ -n "$seconds" ] && [ "$elapsed" -ge "$seconds" ]; then
    say "$seconds s are up: closing the receiver's window"
    close_window
    break
  fi
done
status=0
wait "$receiver_pid" || status=$?
say "the receiver ended with status $status; stopping the simulated server"
exit "$status"
