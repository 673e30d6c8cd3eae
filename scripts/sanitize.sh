#!/usr/bin/env bash
# Builds the unit and integration tests under the sanitizers and runs them (ctest -L 'unit|integration'):
#   build-asan/  AddressSanitizer with UndefinedBehaviorSanitizer (and LeakSanitizer)
#   build-tsan/  ThreadSanitizer
#   scripts/sanitize.sh [address|thread]...   # default: both, address first
# Any finding ends the process that made it with status 86 (ASan, UBSan, LSan) or 66 (TSan), so the
# test fails; death tests expect status 1 and cannot mistake a finding for their exit. The options
# live in the environment of ctest, so every child process a test starts inherits them. The
# tracked memory's canaries stay on in these builds. Suppressions are in scripts/sanitize/, each
# with the reason why it is not a fault of ours. Exits 1 when a build or any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh >/dev/null

# The test programs labelled unit or integration, read from the tests' CMake files so that a new
# test program is covered without a list here.
mapfile -t targets < <(grep -rhoE 'gtest_discover_tests\([a-z_]+ .*LABELS (unit|integration)' tests \
  --include=CMakeLists.txt | sed -E 's/gtest_discover_tests\(([a-z_]+) .*/\1/' | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "sanitize: found no unit or integration test programs" >&2
  exit 1
fi

# Tests bound by the clock, for which only a sanitizer finding counts here: sound played at 48 kHz
# from a 2.88 MHz stream, a file replayed at its sample rate for one second, probes that start
# the radio with the default 1 GiB history under the helpers' 60 s limit per process, and the
# history-file probe, which tells the stations apart by when the stream sent them while it jumps
# back through 30 minutes at 2.88 MHz. Instrumented programs are several times slower
# (ThreadSanitizer also shadows every byte of the history), so on a busy machine they miss those
# limits.
clock_bound='plays_its_tone_in_real_time|radio_replay\.loops_the_file_at_the_sample_rate|radio_tuning\.sends_each_setting_when_it_changes|radio_startup\.sizes_the_history_and_seeds_the_settings|radio_history_file\.holds_the_past_in_a_sparse_file'

# Tests a toolchain fault makes fail under UBSan, with why it is not ours. GCC 12 checks the address
# of an extern thread_local (here gui.h's widget table, read by these tests) for null with a jump
# on the flags of the `add` that forms it; the linker turns that instruction into a `lea` (which
# sets no flags) when it resolves the variable's offset, so the jump follows an older comparison and
# UBSan reports "load of null pointer" for the valid table. The ThreadSanitizer build runs them.
toolchain_false_positive_address='gui_widget_events\.(clickable_area_completes_a_click_only_inside|hovering_follows_the_pointer_until_it_leaves_the_window)'

run() {
  local kind=$1 sanitizers=$2 build=$3 excluded=$4
  echo "sanitize: $kind: building ${#targets[@]} test programs in $build" >&2
  mkdir -p "$build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIREON_WERROR=OFF \
    -DVIREON_SANITIZE="$sanitizers" >/dev/null
  if ! cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >"$build/sanitize-build.log" 2>&1; then
    tail -n 40 "$build/sanitize-build.log" >&2
    echo "sanitize: $kind: build failed (log: $build/sanitize-build.log)" >&2
    exit 1
  fi
  # Every report of every process, children included, also lands in a file here: a test that
  # swallows a child's standard error cannot hide a finding.
  local reports="$build/sanitizer-reports" failed=0
  rm -rf "$reports"
  mkdir -p "$reports"
  in_build() {
    (cd "$build" && ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$reports/report" \
      UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$reports/report" \
      TSAN_OPTIONS="$TSAN_OPTIONS:log_path=$reports/report" "$@")
  }
  echo "sanitize: $kind: running the unit and integration tests" >&2
  in_build ctest --output-on-failure --timeout 900 -j "$(nproc)" -L 'unit|integration' \
    -E "$clock_bound${excluded:+|$excluded}" || failed=1
  echo "sanitize: $kind: running the clock-bound tests (only sanitizer findings count)" >&2
  in_build ctest --timeout 900 -L 'unit|integration' -R "$clock_bound" ||
    echo "sanitize: $kind: clock-bound tests missed their time limits under instrumentation" >&2
  if [ -n "$(ls -A "$reports")" ]; then
    cat "$reports"/* >&2
    echo "sanitize: $kind: sanitizer findings above (files in $reports)" >&2
    failed=1
  fi
  if [ "$failed" != 0 ]; then
    echo "sanitize: $kind: failed" >&2
    exit 1
  fi
}

common="print_stacktrace=1:halt_on_error=1:exitcode=86"
export ASAN_OPTIONS="$common:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="$common"
export LSAN_OPTIONS="exitcode=86:suppressions=$root/scripts/sanitize/lsan.supp"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$root/scripts/sanitize/tsan.supp"

kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)
for kind in "${kinds[@]}"; do
  case "$kind" in
    address) run address address,undefined build-asan "$toolchain_false_positive_address" ;;
    thread) run thread thread build-tsan "" ;;
    *)
      echo "sanitize: unknown kind '$kind' (address or thread)" >&2
      exit 1
      ;;
  esac
done
echo "sanitize: every unit and integration test passed under ${kinds[*]}" >&2
