#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/, replays every committed input once (ctest -L fuzz: the seed corpora and the
# inputs that once failed), then fuzzes each target for the given seconds (default 30):
#   scripts/fuzz.sh [SECONDS] [TARGET...]     # targets: option_parse frequency_labels radio_ingest scene_load
# Each run starts from a copy of tests/fuzz/corpus/<target>/, so the committed seeds stay small. A
# failing input is kept in build-fuzz/fuzz-artifacts/<target>/; once the fault is fixed it belongs in
# tests/fuzz/regressions/<target>/, which the replay covers. Exits 1 on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(option_parse frequency_labels radio_ingest scene_load)
# Absolute: a target may change its working directory (the label files are read from one).
build="$(pwd)/build-fuzz"

bash scripts/install-deps.sh >/dev/null
mkdir -p "$build"
# The transforms and filters use GCC's vector extensions, which clang does not accept: they come
# from a g++ build of their library (not instrumented), which the clang build links.
gcc_dsp="$build/gcc-dsp"
build_all() {
  cmake -S . -B "$gcc_dsp" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIREON_WERROR=ON &&
    cmake --build "$gcc_dsp" -j "$(nproc)" --target vireon_dsp &&
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIREON_WERROR=OFF \
      -DVIREON_SANITIZE=address,undefined -DVIREON_FUZZ=ON \
      -DVIREON_FUZZ_GCC_DSP="$gcc_dsp/dsp/libvireon_dsp.a" &&
    cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzz}"
}
if ! build_all >"$build/fuzz-build.log" 2>&1; then
  tail -n 40 "$build/fuzz-build.log" >&2
  echo "fuzz: build failed (log: $build/fuzz-build.log)" >&2
  exit 1
fi

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:print_stacktrace=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

names=$(printf '%s|' "${targets[@]}")
echo "fuzz: replaying the committed inputs" >&2
(cd "$build" && ctest --output-on-failure -L fuzz -R "^fuzz_replay_(${names%|})\$")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  mkdir -p "$work/$target" "$build/fuzz-artifacts/$target"
  cp tests/fuzz/corpus/"$target"/* "$work/$target/"
  log="$build/fuzz-artifacts/$target.log"
  echo "fuzz: $target for $seconds s" >&2
  # -close_fd_mask=3: the parsers' complaints about bad input stay out of the log; libFuzzer's own
  # output and every sanitizer report still reach it.
  if ! "$build/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$target/" "$work/$target" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz: $target failed; the input is in $build/fuzz-artifacts/$target/" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $target: ${runs:-?} inputs in $seconds s, no failure" >&2
done
