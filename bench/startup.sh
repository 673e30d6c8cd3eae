#!/usr/bin/env bash
# Start-up and memory of the real program: vireon on a private Xvfb display (1920 x 1080) against
# the simulated rtl_tcp server, sound into the headless sound harness. Each run measures the time
# from the exec of vireon to its first frame swapped (the frame loop prints that moment on the
# monotonic clock when VIREON_FRAME_STATS is set), lets the program run for a while, and reads its
# peak resident memory (VmHWM) and its resident memory (VmRSS) just before closing the window.
#
#   bench/startup.sh [--build DIR] [--runs N] [--seconds S] [--json FILE] [-- VIREON_ARGUMENTS...]
#
# DIR defaults to ./build-bench, N to 3, S (the time it runs before the memory is read) to 5.
# Without program arguments, three histories are measured in interleaved rounds (a slow moment of
# the machine then hits them alike): the defaults (3 minutes), 2 seconds (--minutes 0.0333) and
# 10 minutes (--minutes 10). The start-up time must not grow with the history. The 2-second run
# also gives the memory beyond the ring: its ring is wholly written within S seconds, so VmRSS
# less the ring's size ("Actual IQ Buffer Size") is everything else, at its steady state; nothing
# else is sized by the history, so that is the figure at the defaults too (where the ring's
# resident part is still growing at the time of reading and cannot be told apart from the rest).
# That figure is also given for anonymous and shared memory alone (RssAnon + RssShmem less the
# ring): what the program and its libraries allocated, without the pages of mapped files, most of
# which are the OpenGL driver's code (with the software renderer of a machine without a graphics
# processor, 60-70 MiB of it).
# With program arguments, only that configuration is measured, under the defaults' names.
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

# Run number N with the program's arguments; sets result to
# "SECONDS_TO_FIRST_FRAME PEAK_RSS_KIB RSS_KIB RING_BYTES PRIVATE_KIB".
run_once() {
  local work="$session_work/run$1" harness_pid line pid exec_time first_frame peak rss private ring window status=0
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
  rss="$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$pid/status")"
  # Anonymous and shared memory: what the program and its libraries allocated, without the pages of
  # mapped files (the libraries' code, which the kernel can drop and reread, and shares).
  private="$(awk '/^(RssAnon|RssShmem):/ { sum += $2 } END { print sum }' "/proc/$pid/status")"
  window="$(xdotool search --name '^Vireon SDR$' | head -n 1)"
  session_close "$window" "$harness_pid" "$pid" || status=$?
  [ "$status" = 0 ] || { echo "startup: vireon ended with status $status" >&2; tail -n 20 "$work/vireon.err" >&2; exit 1; }
  # Standard output is complete once the program has ended.
  ring="$(sed -n 's/^Actual IQ Buffer Size: \([0-9]*\) bytes.*/\1/p' "$work/vireon.out")"
  result="$(awk -v a="$exec_time" -v b="$first_frame" -v p="$peak" -v r="$rss" -v g="${ring:-0}" -v v="$private" \
    'BEGIN { printf "%.6f %d %d %d %d", b - a, p, r, g, v }')"
}

# The configurations: a name suffix for the benchmarks and the program's arguments.
if [ $# -gt 0 ]; then
  names=("")
  arguments=("")
else
  names=("" "_2s" "_10min")
  arguments=("" "--minutes 0.0333" "--minutes 10")
fi

json_rows=()
# One benchmark row in Google Benchmark's JSON: a time (CPU and real alike: it is wall time) or a
# value with its unit.
time_row() {
  printf '{"name": "%s", "run_name": "%s", "run_type": "iteration", "repetition_index": %d, "iterations": 1, "real_time": %s, "cpu_time": %s, "time_unit": "s"}' "$1" "$1" "$2" "$3" "$3"
}
value_row() {
  printf '{"name": "%s", "run_name": "%s", "run_type": "iteration", "repetition_index": %d, "iterations": 1, "value": %s, "unit": "MiB"}' "$1" "$1" "$2" "$3"
}

for n in $(seq "$runs"); do
  for c in "${!names[@]}"; do
    if [ $# -gt 0 ]; then
      run_once "$n" "$@"
    else
      # shellcheck disable=SC2086 # the configuration's arguments are words on purpose
      run_once "$n${names[$c]}" ${arguments[$c]}
    fi
    read -r time peak rss ring private <<<"$result"
    beyond="$(awk -v r="$rss" -v g="$ring" 'BEGIN { printf "%.1f", (r * 1024 - g) / 1048576 }')"
    private_beyond="$(awk -v r="$private" -v g="$ring" 'BEGIN { printf "%.1f", (r * 1024 - g) / 1048576 }')"
    if [ -z "$json" ]; then
      echo "startup run $n ${arguments[$c]:-$*}: $time s to the first frame, peak resident $peak KiB," \
        "resident $rss KiB, ring $ring bytes: $beyond MiB beyond a wholly written ring," \
        "$private_beyond MiB of it anonymous or shared"
      continue
    fi
    i=$((n - 1))
    case "${names[$c]}" in
      "") json_rows+=("$(time_row startup/first_frame "$i" "$time")")
          json_rows+=("$(value_row startup/peak_resident "$i" "$(awk -v p="$peak" 'BEGIN { printf "%.1f", p / 1024 }')")") ;;
      _2s) json_rows+=("$(time_row startup/first_frame_2s "$i" "$time")")
           json_rows+=("$(value_row startup/beyond_ring "$i" "$beyond")")
           json_rows+=("$(value_row startup/private_beyond_ring "$i" "$private_beyond")") ;;
      *) json_rows+=("$(time_row "startup/first_frame${names[$c]}" "$i" "$time")") ;;
    esac
  done
done

[ -n "$json" ] || exit 0
{
  echo '{"benchmarks": ['
  for n in "${!json_rows[@]}"; do
    [ "$n" -gt 0 ] && echo ','
    printf '%s' "${json_rows[$n]}"
  done
  echo ']}'
} >"$json"
