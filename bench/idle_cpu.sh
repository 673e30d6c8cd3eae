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

# shellcheck source=bench/session.sh
. "$root/bench/session.sh"
session_begin 1280x800
work="$session_work"
port="$session_port"

mkdir -p "$work/config"
(cd "$work" && XDG_CONFIG_HOME="$work/config" VIREON_FRAME_STATS=1 \
  exec "$root/scripts/sound-harness.sh" --dir "$work/sound" \
  "$vireon" --server 127.0.0.1 --port "$port" --no-help --window 768x464 "$@" >"$work/vireon.out" 2>"$work/vireon.err") &
harness_pid=$!
session_pids="$harness_pid $session_pids"

window="$(timeout 60 xdotool search --sync --name '^Vireon SDR$' | head -n 1)"
[ -n "$window" ] || { echo "idle_cpu: the window did not appear" >&2; cat "$work/vireon.err" >&2; exit 1; }
pid="$(xdotool getwindowpid "$window" 2>/dev/null || true)"
if [ -z "$pid" ]; then
  pid="$(pgrep -n -x vireon -P "$harness_pid" || true)"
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

status=0
session_close "$window" "$harness_pid" "$pid" || status=$?
grep '^frame loop:' "$work/vireon.err" | sed 's/^/  /' || true
[ "$status" = 0 ] || { echo "idle_cpu: vireon ended with status $status" >&2; tail -n 20 "$work/vireon.err" >&2; exit 1; }
