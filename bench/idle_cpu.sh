#!/usr/bin/env bash
# CPU use of the running program while nobody touches it: vireon on a private Xvfb display against
# the simulated rtl_tcp server (built-in scene), sound into the headless sound harness. After the
# program has settled, it reads the CPU seconds of the process and of each of its threads from
# /proc over a fixed interval and prints them, with the frame count of the frame loop.
#
#   bench/idle_cpu.sh [--build DIR] [--seconds N] [-- VIREON_ARGUMENTS...]
#
# DIR defaults to ./build, N to 10. A report, not a test: figures depend on the machine and load.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

build="$root/build"
seconds=10
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "idle_cpu: unknown argument $1" >&2; exit 2 ;;
  esac
done
vireon="$build/app/vireon"
sim="$build/tools/rtl_tcp_sim"
for binary in "$vireon" "$sim"; do
  [ -x "$binary" ] || { echo "idle_cpu: $binary is missing; build first" >&2; exit 1; }
done

work="$(mktemp -d /tmp/idle-cpu.XXXXXX)"
xvfb_pid="" sim_pid="" harness_pid=""
stop_started() {
  local pid
  for pid in $harness_pid $sim_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop_started EXIT

# A display of our own.
for number in $(seq $((300 + $$ % 300)) $((399 + $$ % 300))); do
  [ -e "/tmp/.X${number}-lock" ] || [ -e "/tmp/.X11-unix/X${number}" ] && continue
  Xvfb ":${number}" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    kill -0 "$xvfb_pid" 2>/dev/null || break
    if xdpyinfo -display ":${number}" >/dev/null 2>&1; then export DISPLAY=":${number}"; break 2; fi
    sleep 0.1
  done
  kill "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
[ -n "$xvfb_pid" ] || { echo "idle_cpu: no display could be started" >&2; exit 1; }

"$sim" --port 0 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port=""
for _ in $(seq 100); do
  port="$(sed -n 's/^rtl_tcp_sim: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/sim.out")"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "idle_cpu: rtl_tcp_sim did not start" >&2; exit 1; }

mkdir -p "$work/config"
(cd "$work" && XDG_CONFIG_HOME="$work/config" VIREON_FRAME_STATS=1 \
  "$root/scripts/sound-harness.sh" --dir "$work/sound" \
  "$vireon" --server 127.0.0.1 --port "$port" "$@" >"$work/vireon.out" 2>"$work/vireon.err") &
harness_pid=$!

window="$(timeout 60 xdotool search --sync --name '^Vireon SDR$' | head -n 1)"
[ -n "$window" ] || { echo "idle_cpu: the window did not appear" >&2; cat "$work/vireon.err" >&2; exit 1; }
pid="$(xdotool getwindowpid "$window" 2>/dev/null || true)"
if [ -z "$pid" ]; then
  pid="$(pgrep -n -x vireon -P "$(pgrep -P "$harness_pid" -d, || echo 0)" || true)"
fi
[ -n "$pid" ] || { echo "idle_cpu: cannot find the vireon process" >&2; exit 1; }
sleep 5 # start-up work (filling the history, first texture) is not idle time

ticks="$(getconf CLK_TCK)"
# utime + stime of a /proc stat file, in clock ticks (the command name may contain spaces).
cpu_ticks() { sed 's/^.*) //' "$1" | awk '{ print $12 + $13 }'; }
declare -A before names
for task in /proc/"$pid"/task/*; do
  id="${task##*/}"
  before[$id]="$(cpu_ticks "$task/stat" 2>/dev/null || echo 0)"
  names[$id]="$(cat "$task/comm" 2>/dev/null || echo '?')"
done
total_before="$(cpu_ticks /proc/"$pid"/stat)"
sleep "$seconds"
total_after="$(cpu_ticks /proc/"$pid"/stat)"

echo "vireon idle for ${seconds} s ($(nproc) cores; $(uptime | sed 's/.*load average/load average/')):"
awk -v t="$((total_after - total_before))" -v hz="$ticks" -v s="$seconds" \
  'BEGIN { printf "  process: %.2f CPU seconds, %.1f %% of one core\n", t / hz, 100 * t / hz / s }'
for task in /proc/"$pid"/task/*; do
  id="${task##*/}"
  after="$(cpu_ticks "$task/stat" 2>/dev/null || echo 0)"
  name="${names[$id]:-$(cat "$task/comm" 2>/dev/null || echo '?')}"
  [ "$id" = "$pid" ] && name="$name (main: frame loop)"
  awk -v t="$((after - ${before[$id]:-0}))" -v hz="$ticks" -v s="$seconds" -v n="$name" -v id="$id" \
    'BEGIN { if (t > 0) printf "    thread %-7s %-28s %.2f CPU seconds, %.1f %%\n", id, n, t / hz, 100 * t / hz / s }'
done

xdotool mousemove --window "$window" 400 200 key Escape
status=0
wait "$harness_pid" || status=$?
harness_pid=""
grep '^frame loop:' "$work/vireon.err" | sed 's/^/  /' || true
[ "$status" = 0 ] || { echo "idle_cpu: vireon ended with status $status" >&2; tail -n 20 "$work/vireon.err" >&2; exit 1; }
