#!/usr/bin/env bash
# Start-up and memory of the real program at the defaults: vireon on a private Xvfb display
# (1920 x 1080) against the simulated rtl_tcp server, sound into the headless sound harness. Each
# run measures the time from the exec of vireon to its first frame swapped (the frame loop prints
# that moment on the monotonic clock when VIREON_FRAME_STATS is set), lets the program run for a
# while, and reads its peak resident memory (VmHWM) just before closing the window.
#
#   bench/startup.sh [--build DIR] [--runs N] [--seconds S] [--json FILE] [-- VIREON_ARGUMENTS...]
#
# DIR defaults to ./build-bench, N to 3, S (the time it runs before the memory is read) to 5.
# With --json the runs go to FILE in Google Benchmark's format, as rows for bench/bench_table.py;
# without, a line per run is printed. A report, not a test: figures depend on the machine and load.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

build="$root/build-bench"
runs=3
seconds=5
json=""
# shellcheck source=bench/session.sh
. "$root/bench/session.sh"
session_arguments "$@"
set -- "${session_rest[@]}"
session_begin 1920x1080

# Writes its own PID and the monotonic time to a file, then becomes the program (same PID).
exec_wrapper='import os, sys, time
with open(sys.argv[1], "w") as f:
    f.write("%d %.6f\n" % (os.getpid(), time.monotonic()))
os.execv(sys.argv[2], sys.argv[2:])'

# Run number N with the program's arguments; sets result to "SECONDS_TO_FIRST_FRAME PEAK_RSS_KIB".
run_once() {
  local work="$session_work/run$1" harness_pid line pid exec_time first_frame peak window status=0
  shift
  mkdir -p "$work/config"
  (cd "$work" && XDG_CONFIG_HOME="$work/config" VIREON_FRAME_STATS=1 \
    exec "$root/scripts/sound-harness.sh" --dir "$work/sound" \
    /usr/bin/python3 -c "$exec_wrapper" "$work/exec" "$vireon" --server 127.0.0.1 --port "$session_port" --no-help --window 768x464 "$@" \
    >"$work/vireon.out" 2>"$work/vireon.err") &
  harness_pid=$!
  session_pids="$harness_pid $session_pids"

  for _ in $(seq 1200); do
    # The file appears once the subshell above has opened it: it may not exist yet.
    line="$(sed -n 's/^frame loop: first frame swapped at \([0-9.]*\) s$/\1/p' "$work/vireon.err" 2>/dev/null || true)"
    [ -n "$line" ] && break
    kill -0 "$harness_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$line" ] || { echo "startup: no first frame" >&2; cat "$work/vireon.err" >&2; exit 1; }
  read -r pid exec_time <"$work/exec"
  first_frame="$line"

  sleep "$seconds"
  peak="$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$pid/status")"
  window="$(xdotool search --name '^Vireon SDR$' | head -n 1)"
  session_close "$window" "$harness_pid" "$pid" || status=$?
  [ "$status" = 0 ] || { echo "startup: vireon ended with status $status" >&2; tail -n 20 "$work/vireon.err" >&2; exit 1; }
  result="$(awk -v a="$exec_time" -v b="$first_frame" -v p="$peak" 'BEGIN { printf "%.6f %d", b - a, p }')"
}

results=()
for n in $(seq "$runs"); do
  run_once "$n" "$@"
  results+=("$result")
  [ -n "$json" ] || echo "startup run $n: ${results[-1]% *} s to the first frame, peak resident ${results[-1]#* } KiB"
done

[ -n "$json" ] || exit 0
# The runs as repetitions of two benchmarks: the time (CPU and real alike: it is wall time) and the
# peak memory as a value with its unit.
{
  echo '{"benchmarks": ['
  n=0
  for result in "${results[@]}"; do
    read -r time peak <<<"$result"
    [ "$n" -gt 0 ] && echo ','
    printf '{"name": "startup/first_frame", "run_name": "startup/first_frame", "run_type": "iteration", "repetition_index": %d, "iterations": 1, "real_time": %s, "cpu_time": %s, "time_unit": "s"},\n' "$n" "$time" "$time"
    printf '{"name": "startup/peak_resident", "run_name": "startup/peak_resident", "run_type": "iteration", "repetition_index": %d, "iterations": 1, "value": %s, "unit": "MiB"}' "$n" "$(awk -v p="$peak" 'BEGIN { printf "%.1f", p / 1024 }')"
    n=$((n + 1))
  done
  echo ']}'
} >"$json"
