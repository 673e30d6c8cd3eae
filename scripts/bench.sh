#!/usr/bin/env bash
# Builds the benchmark programs in Release into build-bench/ and prints one table: our figures
# beside the peer library's from the same run, their ratio and the goal. Exits 1 when a goal is not
# met or a benchmark failed.
#
# Every program runs its benchmarks in interleaved repetitions (a shuffled round at a time), so a
# slow moment of a shared machine hits both sides of a comparison alike; the table gives medians.
# Settings: BENCH_REPETITIONS (rounds, default 15), BENCH_MIN_TIME (seconds per repetition,
# default 0.2), BENCH_FILTER (Google Benchmark name filter, default all), BENCH_STARTUP_RUNS (runs
# of bench/startup.sh, the real program's start-up time and peak memory; default 3, 0 leaves it out),
# BENCH_FRAME_RUNS (runs of bench/frame_times.sh, the real program's frame work times idle and while
# zooming at 1920 x 1080; default 1, 0 leaves it out).
set -euo pipefail
cd "$(dirname "$0")/.."

# The benchmark programs, one per module (bench/CMakeLists.txt); a new program is added here and
# its rows with their goals in bench/bench_table.py.
programs=(fft_bench fir_filter_bench waterfall_rows_bench demodulator_bench radio_ingest_bench
  waterfall_texture_bench rds_bench)

build="build-bench"
repetitions=${BENCH_REPETITIONS:-15}
min_time=${BENCH_MIN_TIME:-0.2}
filter=${BENCH_FILTER:-.}
startup_runs=${BENCH_STARTUP_RUNS:-3}
frame_runs=${BENCH_FRAME_RUNS:-1}

bash scripts/install-deps.sh >/dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVIREON_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${programs[@]}" vireon rtl_tcp_sim >/dev/null
echo "bench: $(nproc) cores, $(uptime | sed 's/.*load average/load average/') at the start" >&2

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for program in "${programs[@]}"; do
  echo "bench: running $program ($repetitions rounds)" >&2
  if ! "$build/bench/$program" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true --benchmark_min_time="$min_time" \
    --benchmark_out="$results/$program.json" --benchmark_out_format=json \
    >/dev/null 2>"$results/$program.log"; then
    cat "$results/$program.log" >&2
    echo "bench: $program failed" >&2
    exit 1
  fi
done
if [ "$startup_runs" -gt 0 ]; then
  echo "bench: running bench/startup.sh ($startup_runs runs)" >&2
  bash bench/startup.sh --build "$build" --runs "$startup_runs" --json "$results/startup.json"
fi
if [ "$frame_runs" -gt 0 ]; then
  echo "bench: running bench/frame_times.sh ($frame_runs runs)" >&2
  bash bench/frame_times.sh --build "$build" --runs "$frame_runs" --json "$results/frames.json"
fi
echo "bench: $(uptime | sed 's/.*load average/load average/') at the end" >&2
/usr/bin/python3 bench/bench_table.py "$results"/*.json
