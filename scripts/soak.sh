#!/usr/bin/env bash
# Soak run: the whole program for a long time against the simulated rtl_tcp server, used the way a
# person would use it, watching memory, CPU and the sound it plays.
#
#   scripts/soak.sh [MINUTES]        # default 30
#
# vireon runs on a private Xvfb display (scripts/headless-display.sh) and plays into the headless
# sound harness (scripts/sound-harness.sh), which keeps every frame it played. Every couple of
# seconds the script does one thing a user does: clicks into the main waterfall (a new frequency
# and a moment a few seconds back), switches modes, fine-tunes with the arrow keys, moves in time
# (Up, Down, Home), zooms with the wheel and toggles the three recordings (I, i, r) on and off.
# A sampler reads the program's resident memory (VmRSS, with its anonymous, file-backed and shared
# parts) every second.
#
# At the end the window is closed with Escape and the script reports (scripts/soak/analyse.py):
#   - resident memory after the warm-up (the first four minutes, some seven rounds of actions in
#     which every feature is first used; half the run when it is shorter) and at the end, each the
#     lowest and highest reading in a window of up to a minute, and the growth between the two:
#     the smaller of the rises of the lowest and of the highest reading (blocks of a megabyte or
#     two come and go between readings; one that stops coming and going moves one of them, a leak
#     lifts both);
#   - the CPU share of the vireon process, (utime + stime) / wall time from /proc/PID/stat;
#   - gaps in the sound the program played after its first second: 10 ms stretches of digital
#     silence, except within 2 s after the moments the user moved in time (logged in soak.log),
#     where the playback position may briefly catch up with the incoming samples;
#   - the exit status and whether a leak report was printed.
# It exits with 1 when memory grew by 1 MiB or more, when there are unexpected gaps, or when the
# program did not end with status 0 and without a leak report.
#
# Environment: VIREON and RTL_TCP_SIM (the binaries; default: build/app/vireon and
# build/tools/rtl_tcp_sim), SOAK_DIR (where to keep the files; default: a new temporary directory,
# removed after a run that passed), SOAK_ARGS (extra vireon arguments).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The whole run happens on a private display that is stopped when the run ends.
if [ -z "${SOAK_ON_PRIVATE_DISPLAY:-}" ]; then
  exec "$root/scripts/headless-display.sh" env SOAK_ON_PRIVATE_DISPLAY=1 "${BASH_SOURCE[0]}" "$@"
fi

minutes="${1:-30}"
vireon="${VIREON:-$root/build/app/vireon}"
simulator="${RTL_TCP_SIM:-$root/build/tools/rtl_tcp_sim}"
for binary in "$vireon" "$simulator"; do
  [ -x "$binary" ] || { echo "soak: $binary is not built" >&2; exit 1; }
done
vireon="$(realpath "$vireon")"
simulator="$(realpath "$simulator")"
run_seconds="$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')"
[ "$run_seconds" -ge 30 ] || { echo "soak: run at least half a minute" >&2; exit 1; }
warm_seconds=$((run_seconds / 2 < 240 ? run_seconds / 2 : 240))

keep_dir=1
work="${SOAK_DIR:-}"
if [ -z "$work" ]; then
  work="$(mktemp -d /tmp/vireon-soak.XXXXXX)"
  keep_dir=0
fi
mkdir -p "$work/run" "$work/config"
log="$work/soak.log"
: >"$log"

simulator_pid=""
harness_pid=""
sampler_pid=""
# shellcheck disable=SC2317  # run by the EXIT trap
stop_started() {
  local pid
  for pid in $sampler_pid $harness_pid $simulator_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_started EXIT

say() { echo "soak: $*" | tee -a "$log"; }
fail() {
  say "$1"
  keep_dir=1
  exit 1
}

# [SECTION] The simulated server and the program

"$simulator" --port 0 --log "$work/commands.log" >"$work/simulator.out" 2>"$work/simulator.err" &
simulator_pid=$!
port=""
for _ in $(seq 100); do
  port="$(sed -n 's/^rtl_tcp_sim: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/simulator.out")"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "the simulator did not start: $(cat "$work/simulator.err")"

# A one-minute history: long enough to move around in, and filled within the warm-up, so that
# the resident memory is settled when the warm-up ends. --tune switches the demodulator on at once.
# shellcheck disable=SC2086
(cd "$work/run" && XDG_CONFIG_HOME="$work/config" exec "$root/scripts/sound-harness.sh" --dir "$work/sound" \
  "$vireon" --server 127.0.0.1 --port "$port" --minutes 1 --tune 132.6 --no-help --window 768x464 ${SOAK_ARGS:-} \
  >"$work/vireon.out" 2>"$work/vireon.err") &
harness_pid=$!

window="$(timeout 60 xdotool search --sync --name '^Vireon SDR$' | head -n 1 || true)"
[ -n "$window" ] || fail "the main window did not appear: $(tail -n 20 "$work/vireon.err")"
vireon_pid="$(pgrep -P "$harness_pid" -x vireon || true)"
[ -n "$vireon_pid" ] || fail "no vireon process under the sound harness"
started="$(date +%s.%N)"
say "vireon PID $vireon_pid, window $window, simulator on port $port, $minutes minutes, files in $work"

# Resident KiB: the whole (VmRSS), then its anonymous, file-backed and shared parts.
rss_kib() {
  awk '/^(VmRSS|RssAnon|RssFile|RssShmem):/ { kib[$1] = $2 }
       END { if (length(kib) == 4) print kib["VmRSS:"], kib["RssAnon:"], kib["RssFile:"], kib["RssShmem:"] }' \
    "/proc/$vireon_pid/status" 2>/dev/null || true
}
elapsed() { awk -v s="$started" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - s }'; }

(
  while kill -0 "$vireon_pid" 2>/dev/null; do
    rss="$(rss_kib)"
    [ -n "$rss" ] && echo "$(elapsed) $rss" >>"$work/memory.log"
    sleep 1
  done
) &
sampler_pid=$!

# [SECTION] Actions

# Sound frames the program has played so far: the harness's copy grows as the program plays.
played_frames() { echo $(($(stat -c %s "$work/sound/out.raw" 2>/dev/null || echo 0) / 4)); }

# Every move in time is logged with the frame the program was playing then, so the analysis can
# excuse a short silence right after it.
moved_in_time() { echo "$(elapsed) moved $1 at frame $(played_frames)" >>"$log"; }

# The main waterfall fills the window's lower right 512 x 384 pixels (768 x 464 at start); the top
# row is "now" and the whole height is the one-minute history. An input command that fails (the
# window gone) is no error of its own: the check before each round reports a program that ended.
click_waterfall() {
  local x=$((262 + RANDOM % 500)) row=$((90 + RANDOM % 20))
  moved_in_time "click $x,$row"
  xdotool mousemove --window "$window" "$x" "$row" click 1 || true
}
key() {
  echo "$(elapsed) key $1 at frame $(played_frames)" >>"$log"
  xdotool mousemove --window "$window" 500 300 key "$1" || true
}
wheel() {
  echo "$(elapsed) wheel $1 at frame $(played_frames)" >>"$log"
  xdotool mousemove --window "$window" 500 300 click --repeat 2 --delay 100 "$1" || true
}
pause() { sleep "$1"; }
rounds=0

one_round() {
  click_waterfall; pause 2
  key u; pause 1.5
  key Right; key Right; key Right; pause 1.5
  key I; pause 2; key I; pause 1
  key l; key Left; pause 1.5
  wheel 4; pause 1.5
  click_waterfall; pause 2
  key i; key a; pause 2; key i; pause 1
  moved_in_time Up; key Up; pause 1.5
  moved_in_time Down; key Down; pause 1.5
  key r; key f; pause 2; key r; pause 1
  key w; pause 1.5
  key b; pause 1.5
  wheel 5; pause 1.5
  moved_in_time Home; key Home; pause 1
  # Back a second from "now": playing right at the incoming samples, any stall of the sound
  # server's clock (a busy machine) would catch up with them and play silence.
  moved_in_time Down; key Down; pause 1
  key a; pause 1
  rounds=$((rounds + 1))
}

RANDOM=7
# The program starts playing at "now"; a second back gives the sound a lead over the samples.
sleep 2
moved_in_time Down
key Down
# Let the history fill a few seconds before clicking into the recent past.
sleep 10
while [ "$(awk -v e="$(elapsed)" -v r="$run_seconds" 'BEGIN { print (e + 35 < r) }')" = 1 ]; do
  kill -0 "$vireon_pid" 2>/dev/null || fail "vireon ended during the run: $(tail -n 20 "$work/vireon.err")"
  one_round
done
while [ "$(awk -v e="$(elapsed)" -v r="$run_seconds" 'BEGIN { print (e < r) }')" = 1 ]; do sleep 1; done

# [SECTION] The end

read -r -a stat <<<"$(sed 's/^.*) //' "/proc/$vireon_pid/stat")"
ticks="$(getconf CLK_TCK)"
# After the command name: utime, stime and starttime are the 12th, 13th and 20th fields.
cpu_share="$(awk -v u="${stat[11]}" -v s="${stat[12]}" -v st="${stat[19]}" -v hz="$ticks" \
  -v up="$(cut -d' ' -f1 /proc/uptime)" 'BEGIN { printf "%.1f", 100 * (u + s) / hz / (up - st / hz) }')"
end_rss="$(rss_kib)"
[ -n "$end_rss" ] && echo "$(elapsed) $end_rss" >>"$work/memory.log"
close_frame="$(played_frames)"
echo "$(elapsed) closing at frame $close_frame" >>"$log"

# Escape stops any recording still open, then closes the window.
for _ in 1 2 3; do
  kill -0 "$vireon_pid" 2>/dev/null || break
  key Escape
  sleep 2
done
status=0
wait "$harness_pid" || status=$?
harness_pid=""
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
sampler_pid=""

# [SECTION] Analysis

/usr/bin/python3 "$root/scripts/soak/analyse.py" "$work" "$warm_seconds" "$close_frame" | tee -a "$log"

value() { sed -n "s/^$1=\([-0-9]*\).*/\1/p" "$log" | tail -n 1; }
growth="$(value memory_growth_kib)"
gaps="$(value unexpected_gaps)"
say "$rounds rounds of 25 actions; CPU share of vireon: $cpu_share % of one core"
say "exit status $status"
verdict=0
if [ -z "$growth" ] || [ "$growth" -ge 1024 ]; then
  say "FAIL: resident memory grew by ${growth:-?} KiB after the warm-up (limit: less than 1024)"
  verdict=1
fi
if [ -z "$gaps" ] || [ "$gaps" -ne 0 ]; then
  say "FAIL: ${gaps:-?} unexpected gaps in the sound"
  verdict=1
fi
if [ "$status" -ne 0 ]; then
  say "FAIL: vireon ended with status $status: $(tail -n 20 "$work/vireon.err")"
  verdict=1
fi
if grep -q "Possible memory leaks" "$work/vireon.err"; then
  say "FAIL: leak report: $(grep -A 20 "Possible memory leaks" "$work/vireon.err")"
  verdict=1
fi
if [ "$verdict" -eq 0 ]; then
  say "PASS"
  [ "$keep_dir" = 1 ] || rm -rf "$work"
else
  say "files kept in $work"
fi
exit "$verdict"
