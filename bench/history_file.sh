#!/usr/bin/env bash
# Memory and sound of a long history kept in a file: vireon with --history-file and --minutes 30 at
# 2,880,000 samples/s (a ring of 10.4 GB) on a private Xvfb display (1280 x 800) against the
# simulated rtl_tcp server (built-in scene), listening in AM to its steady station at 131.55 MHz.
# Each run
#   - lets the program run for S seconds and reads its resident memory from /proc/PID/status:
#     RssAnon (the program's own memory: the goal is below 400 MiB), RssFile (pages of files mapped,
#     the history among them), VmHWM (the peak of both), and the blocks the file takes on disk;
#   - drops the file's pages from the page cache (posix_fadvise POSIX_FADV_DONTNEED), checks how much
#     of the stretch 20 s back is still in memory (mincore), and jumps there (Home, then Shift+Down
#     twice);
#   - counts the gaps (10 ms stretches below a quarter of the median level, tests/audio/
#     sound_analysis.py) in the 4 s of sound played from 1 s after the jump, and the major page
#     faults the whole process took over the jump (the jump itself reads the first second of the new
#     stretch in the user interface's thread, before the sound callback gets there).
#
#   bench/history_file.sh [--build DIR] [--runs N] [--seconds S] [--dir PATH]
#
# DIR defaults to ./build-bench, N to 1, S to 40, PATH (the folder of the history file) to a new
# temporary folder: it needs 10.4 GB free. A report, not a test: figures depend on the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

build="$root/build-bench"
runs=1
seconds=40
folder=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --dir) folder="$(cd "$2" && pwd)"; shift 2 ;;
    *) echo "history_file: unknown argument $1" >&2; exit 2 ;;
  esac
done
vireon="$build/app/vireon"
for binary in "$vireon" "$build/tools/rtl_tcp_sim"; do
  [ -x "$binary" ] || { echo "history_file: $binary is missing; build first" >&2; exit 1; }
done
[ "$seconds" -ge 25 ] || { echo "history_file: run at least 25 seconds" >&2; exit 2; }

# shellcheck source=bench/session.sh
. "$root/bench/session.sh"
session_begin 1280x800
[ -n "$folder" ] || folder="$session_work"

# Writes its own PID to a file, then becomes the program (same PID).
exec_wrapper='import os, sys
with open(sys.argv[1], "w") as f:
    f.write("%d\n" % os.getpid())
os.execv(sys.argv[2], sys.argv[2:])'

# Drops the file's cached pages, then prints the share of the pages of the stretch from BACK
# seconds before the end of what was written (the blocks the file holds: it fills from its start)
# to 3 s after that which is still in memory.
cold_check='import mmap, os, sys, ctypes
path, back = sys.argv[1], float(sys.argv[2])
rate = 2 * 2880000
fd = os.open(path, os.O_RDWR)
os.fdatasync(fd)
os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
written = os.fstat(fd).st_blocks * 512
page = os.sysconf("SC_PAGE_SIZE")
start = max(0, int(written - back * rate)) // page * page
pages = int(3 * rate) // page
view = mmap.mmap(fd, pages * page, mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE, offset=start)
flags = (ctypes.c_ubyte * pages)()
address = ctypes.addressof(ctypes.c_byte.from_buffer(view))
ctypes.CDLL(None).mincore(ctypes.c_void_p(address), ctypes.c_size_t(pages * page), flags)
print("%.3f" % (sum(f & 1 for f in flags) / pages))'

status_kib() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB$/\1/p" "/proc/$1/status"; }
major_faults() { awk '{ print $12 }' "/proc/$1/stat"; }
played_frames() { local size; size="$(stat -c %s "$1" 2>/dev/null || echo 0)"; echo $((size / 4)); }

run_once() {
  local work="$session_work/run$1" harness_pid pid window file="$folder/history-$1.iq" status=0
  local anon file_rss peak blocks cold faults_before faults_after from gaps
  mkdir -p "$work/config"
  (cd "$work" && XDG_CONFIG_HOME="$work/config" VIREON_FRAME_STATS=1 \
    exec "$root/scripts/sound-harness.sh" --dir "$work/sound" \
    /usr/bin/python3 -c "$exec_wrapper" "$work/exec" "$vireon" --server 127.0.0.1 --port "$session_port" \
    --rate 2880000 --minutes 30 --history-file "$file" --tune 131.55 --am --no-help \
    >"$work/vireon.out" 2>"$work/vireon.err") &
  harness_pid=$!
  session_pids="$harness_pid $session_pids"
  session_wait_first_frame "$work/vireon.err" "$harness_pid" 180
  read -r pid <"$work/exec"
  window="$(xdotool search --name '^Vireon SDR$' | head -n 1)"

  sleep "$seconds"
  anon="$(status_kib "$pid" RssAnon)"
  file_rss="$(status_kib "$pid" RssFile)"
  peak="$(status_kib "$pid" VmHWM)"
  blocks="$(stat -c '%b %B' "$file" | awk '{ printf "%.1f", $1 * $2 / 1048576 }')"

  cold="$(/usr/bin/python3 -c "$cold_check" "$file" 21)"
  faults_before="$(major_faults "$pid")"
  from="$(played_frames "$work/sound/out.raw")"
  xdotool mousemove --window "$window" 400 200 key Home key shift+Down key shift+Down
  sleep 6
  faults_after="$(major_faults "$pid")"
  dd if="$work/sound/out.raw" of="$work/past.raw" bs=4 skip=$((from + 48000)) count=$((4 * 48000)) 2>/dev/null
  gaps="$("$root/tests/audio/sound_analysis.py" "$work/past.raw" --settle 0 | sed -n 's/^gaps=//p')"

  session_close "$window" "$harness_pid" "$pid" || status=$?
  [ "$status" = 0 ] || { echo "history_file: vireon ended with status $status" >&2; tail -n 20 "$work/vireon.err" >&2; exit 1; }
  [ -e "$file" ] && echo "history_file: $file outlived the program" >&2
  printf 'history_file run %d: RssAnon %.1f MiB, RssFile %.1f MiB, VmHWM %.1f MiB, file %s MiB on disk;' \
    "$1" "$(awk -v k="$anon" 'BEGIN { print k / 1024 }')" "$(awk -v k="$file_rss" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$blocks"
  printf ' 20 s back %s in memory after the drop; after the jump %s gaps, %d major faults\n' \
    "$cold" "${gaps:-no sound}" $((faults_after - faults_before))
}

for n in $(seq "$runs"); do run_once "$n"; done
