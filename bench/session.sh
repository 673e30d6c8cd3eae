# shellcheck shell=bash disable=SC2034  # the options set here are read by the scripts that source this file
# Sourced by the scripts of bench/ that run the real program: a private Xvfb display and the
# simulated rtl_tcp server (built-in scene), both stopped by PID when the script ends.
#
#   session_begin WIDTHxHEIGHT   # sets DISPLAY, session_port and session_work (a temporary directory)
#
#   session_arguments "$@"; set -- "${session_rest[@]}"
#                                # --build DIR, --runs N, --seconds S, --json FILE, then "--" and
#                                # the program's arguments; sets build, runs, seconds, json (their
#                                # defaults set before) and vireon, checks that the programs exist
#
# Each script runs vireon itself (through scripts/sound-harness.sh, which gives PortAudio a
# headless device) and adds that PID to session_pids so that it is stopped as well.

session_pids=""
session_work=""
session_port=""

session_end() {
  local pid
  for pid in $session_pids; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -n "$session_work" ] && rm -rf "$session_work"
}

# A display of our own: the first free number in a range that depends on our PID.
session_start_display() {
  local screen="$1" number xvfb_pid
  for number in $(seq $((300 + $$ % 300)) $((399 + $$ % 300))); do
    [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ] && continue
    Xvfb ":${number}" -screen 0 "${screen}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
      kill -0 "$xvfb_pid" 2>/dev/null || break
      if xdpyinfo -display ":${number}" >/dev/null 2>&1; then
        export DISPLAY=":${number}"
        session_pids="$xvfb_pid $session_pids"
        return 0
      fi
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  done
  echo "$(basename "$0"): no display could be started" >&2
  return 1
}

# The simulator on a free port; sets session_port.
session_start_simulator() {
  local sim="$1" sim_pid
  "$sim" --port 0 >"$session_work/sim.out" 2>"$session_work/sim.err" &
  sim_pid=$!
  session_pids="$sim_pid $session_pids"
  for _ in $(seq 100); do
    session_port="$(sed -n 's/^rtl_tcp_sim: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$session_work/sim.out")"
    [ -n "$session_port" ] && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): rtl_tcp_sim did not start" >&2
  return 1
}

# A PID that has ended and been waited for: not to be signalled again.
session_forget() {
  session_pids="$(echo " $session_pids " | sed "s/ $1 / /")"
}

# Closes the program's window as a user does (Escape; the scripts start the program without the
# help screen) and waits for HARNESS_PID, the sound harness running it. A program
# still running after 60 s is killed by PROGRAM_PID. Returns the harness's exit status.
session_close() {
  local window="$1" harness_pid="$2" program_pid="$3" status=0
  xdotool mousemove --window "$window" 400 200 key Escape
  for _ in $(seq 600); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$program_pid" 2>/dev/null; then
    echo "$(basename "$0"): the program did not end after Escape" >&2
    kill "$program_pid" 2>/dev/null || true
  fi
  wait "$harness_pid" || status=$?
  session_forget "$harness_pid"
  return "$status"
}

# Waits up to SECONDS for the program's first frame, reported on its standard error (FILE), while
# HARNESS_PID runs; on failure says so with the program's messages and exits 1.
session_wait_first_frame() {
  local err_file="$1" harness_pid="$2" seconds="$3" _
  for _ in $(seq $((seconds * 20))); do
    grep -q '^frame loop: first frame swapped' "$err_file" && return 0
    kill -0 "$harness_pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q '^frame loop: first frame swapped' "$err_file" && return 0
  echo "$(basename "$0" .sh): no first frame" >&2
  cat "$err_file" >&2
  exit 1
}

session_begin() {
  session_work="$(mktemp -d /tmp/vireon-bench.XXXXXX)"
  trap session_end EXIT
  session_start_display "$1"
  session_start_simulator "$build/tools/rtl_tcp_sim"
}

# The options every script of bench/ that runs the real program takes; the rest (after "--") is
# left in session_rest for the program.
session_arguments() {
  local name
  name="$(basename "$0" .sh)"
  while [ $# -gt 0 ]; do
    case "$1" in
      --build) build="$(cd "$2" && pwd)"; shift 2 ;;
      --runs) runs="$2"; shift 2 ;;
      --seconds) seconds="$2"; shift 2 ;;
      --json) json="$2"; shift 2 ;;
      --) shift; break ;;
      *) echo "$name: unknown argument $1" >&2; exit 2 ;;
    esac
  done
  session_rest=("$@")
  vireon="$build/app/vireon"
  for binary in "$vireon" "$build/tools/rtl_tcp_sim"; do
    [ -x "$binary" ] || { echo "$name: $binary is missing; build first" >&2; exit 1; }
  done
}
