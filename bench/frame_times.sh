#!/usr/bin/env bash
# Frame work times of the real program at 1920 x 1080: vireon on a private Xvfb display of that
# size against the simulated rtl_tcp server, its window sized to the whole screen with xdotool.
# After the window has settled, one stretch of idle frames, then one stretch of turning the mouse
# wheel over the main waterfall through every zoom step in and out at 20 notches a second, with a
# pan (middle click) at each end. The frame loop lists every frame's start and work time (from the
# frame's start to the return of its buffer swap) when VIREON_FRAME_STATS=frames; each stretch's
# frames are picked by their start on the monotonic clock.
#
#   bench/frame_times.sh [--build DIR] [--runs N] [--seconds S] [--json FILE] [-- VIREON_ARGUMENTS...]
#
# DIR defaults to ./build-bench, N to 1, S (the length of each stretch) to 10. Prints the median,
# 99th percentile and worst work time of each stretch; with --json, writes them in Google
# Benchmark's format as rows for bench/bench_table.py (each run a repetition), with the goal
# counter p99_headroom: twice the idle 99th percentile over the zooming one (met at 1 or more).
# A report, not a test: the figures depend on the machine and its load.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

build="$root/build-bench"
runs=1
seconds=10
json=""
# shellcheck source=bench/session.sh
. "$root/bench/session.sh"
session_arguments "$@"
set -- "${session_rest[@]}"
session_begin 1920x1080

monotonic() { /usr/bin/python3 -c 'import time; print("%.6f" % time.monotonic())'; }

# One run; appends "IDLE_START IDLE_END ZOOM_START ZOOM_END" to $work/stretches and leaves the
# program's standard error in $work/vireon.err.
run_once() {
  local work="$1" harness_pid window pid status=0 end
  shift
  mkdir -p "$work/config"
  (cd "$work" && XDG_CONFIG_HOME="$work/config" VIREON_FRAME_STATS=frames \
    exec "$root/scripts/sound-harness.sh" --dir "$work/sound" \
    "$vireon" --server 127.0.0.1 --port "$session_port" --no-help "$@" >"$work/vireon.out" 2>"$work/vireon.err") &
  harness_pid=$!
  session_pids="$harness_pid $session_pids"
  window="$(timeout 60 xdotool search --sync --name '^Vireon SDR$' | head -n 1)"
  [ -n "$window" ] || { echo "frame_times: the window did not appear" >&2; cat "$work/vireon.err" >&2; exit 1; }
  pid="$(xdotool getwindowpid "$window" 2>/dev/null || pgrep -n -x vireon -P "$harness_pid" || true)"
  [ -n "$pid" ] || { echo "frame_times: cannot find the vireon process" >&2; exit 1; }
  session_wait_first_frame "$work/vireon.err" "$harness_pid" 60
  xdotool windowmove "$window" 0 0 windowsize "$window" 1920 1080
  # The new size is taken up after a second still.
  xdotool mousemove --window "$window" 1100 500
  sleep 4

  local idle_start idle_end zoom_start zoom_end
  idle_start="$(monotonic)"
  sleep "$seconds"
  idle_end="$(monotonic)"

  zoom_start="$(monotonic)"
  end=$(( $(date +%s) + seconds ))
  while [ "$(date +%s)" -lt "$end" ]; do
    # Button 4 zooms in, 5 out; 31 notches reach the other end. 50 ms apart: 20 notches a second.
    xdotool mousemove --window "$window" 1100 500 click --repeat 31 --delay 50 4 \
      mousemove --window "$window" 1300 500 click 2 sleep 0.05 \
      click --repeat 31 --delay 50 5 mousemove --window "$window" 900 500 click 2 sleep 0.05
  done
  zoom_end="$(monotonic)"
  echo "$idle_start $idle_end $zoom_start $zoom_end" >"$work/stretches"

  session_close "$window" "$harness_pid" "$pid" || status=$?
  [ "$status" = 0 ] || { echo "frame_times: vireon ended with status $status" >&2; tail -n 20 "$work/vireon.err" >&2; exit 1; }
}

summaries=()
for n in $(seq "$runs"); do
  work="$session_work/run$n"
  run_once "$work" "$@"
  # "IDLE_MEDIAN IDLE_P99 IDLE_WORST IDLE_FRAMES ZOOM_MEDIAN ZOOM_P99 ZOOM_WORST ZOOM_FRAMES", ms.
  read -r -a stretches <"$work/stretches"
  summary="$(/usr/bin/python3 - "$work/vireon.err" "${stretches[@]}" <<'PYTHON'
import math, re, sys
path, idle_start, idle_end, zoom_start, zoom_end = sys.argv[1], *map(float, sys.argv[2:])
frames = [(float(m.group(1)), float(m.group(2))) for m in
          re.finditer(r"^frame loop: frame at ([0-9.]+) s worked ([0-9.]+) ms$", open(path).read(), re.M)]
def stretch(start, end):
    times = sorted(work for at, work in frames if start <= at < end)
    if not times:
        sys.exit("frame_times: no frames in a stretch")
    rank = lambda share: times[max(1, math.ceil(share * len(times))) - 1]  # nearest rank
    return "%.3f %.3f %.3f %d" % (rank(0.5), rank(0.99), times[-1], len(times))
print(stretch(idle_start, idle_end), stretch(zoom_start, zoom_end))
PYTHON
)"
  summaries+=("$summary")
  read -r im ip iw inf zm zp zw zf <<<"$summary"
  echo "frame_times run $n: idle ($inf frames) median $im ms, 99th percentile $ip ms, worst $iw ms;" \
    "zooming ($zf frames) median $zm ms, 99th percentile $zp ms, worst $zw ms" >&2
done

[ -n "$json" ] || exit 0
{
  echo '{"benchmarks": ['
  n=0
  for summary in "${summaries[@]}"; do
    read -r im ip iw inf zm zp zw zf <<<"$summary"
    [ "$n" -gt 0 ] && echo ','
    sep=""
    for entry in "idle/median $im" "idle/p99 $ip" "idle/worst $iw" "zooming/median $zm" "zooming/p99 $zp" "zooming/worst $zw"; do
      read -r name value <<<"$entry"
      printf '%s{"name": "frames/%s", "run_name": "frames/%s", "run_type": "iteration", "repetition_index": %d, "iterations": 1, "value": %s, "unit": "ms"}' \
        "$sep" "$name" "$name" "$n" "$value"
      sep=$',\n'
    done
    headroom="$(awk -v i="$ip" -v z="$zp" 'BEGIN { printf "%.3f", 2 * i / z }')"
    printf ',\n{"name": "frames/zooming_p99_vs_idle", "run_name": "frames/zooming_p99_vs_idle", "run_type": "iteration", "repetition_index": %d, "iterations": 1, "value": %s, "unit": "x idle", "p99_headroom": %s}' \
      "$n" "$(awk -v i="$ip" -v z="$zp" 'BEGIN { printf "%.3f", z / i }')" "$headroom"
    n=$((n + 1))
  done
  echo ']}'
} >"$json"
