#!/usr/bin/env bash
# Runs a command on a private headless X display (Xvfb, 1280 x 800, 24-bit), then stops the display.
#
#   scripts/headless-display.sh ./build/app/vireon --input recording.iq
#   scripts/headless-display.sh                 # starts one and prints how to use and stop it
#
# There is no window manager on the display: windows stay where they are put. Drive them with
# xdotool (DISPLAY set as printed), e.g. `xdotool search --sync --name '^Vireon SDR$'`, and take
# screenshots with `import -window <id> shot.png`.
set -euo pipefail

start_display() {
  local number
  for number in $(seq $((100 + $$ % 400)) $((199 + $$ % 400))); do
    [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ] && continue
    Xvfb ":${number}" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
      if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
      if xdpyinfo -display ":${number}" >/dev/null 2>&1; then
        display=":${number}"
        return 0
      fi
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
  done
  echo "headless-display: no free display number" >&2
  exit 1
}

start_display
if [ $# -eq 0 ]; then
  echo "export DISPLAY=${display}   # Xvfb PID ${xvfb_pid}; stop it with: kill ${xvfb_pid}"
  exit 0
fi
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
DISPLAY="$display" "$@"
