#!/usr/bin/python3
"""Analysis of a soak run (scripts/soak.sh): resident memory and gaps in the played sound.

    analyse.py WORK_DIR WARM_SECONDS CLOSE_FRAME

WORK_DIR holds memory.log (every second: seconds, then the resident KiB and its anonymous,
file-backed and shared parts), soak.log (the actions, with the moves in time) and sound/out.raw
(every frame the program played, s16le stereo at 48 kHz). Prints "name=value" lines; soak.sh
judges them.

Memory growth compares a window right after the warm-up with a window of the same length at the
end, both by their lowest and by their highest reading, and takes the smaller of the two rises.
Large blocks come and go between readings: the radio thread's sample buffer moves between 2 and
4 MiB, blocks of 1 to 3 MiB are mapped and unmapped seconds later (the software GL driver's
among them, while it draws text), and the heap's top is given back and taken again. Any of them
may also stay for a while. A single reading therefore swings by a few MiB; the lowest and
highest readings of a window are its envelope, and a block that stops coming and going moves one
of them by its size without any growth. A leak lifts both. Readings every second rather than
every few seconds see the envelope as it is: with nine readings a window could miss every moment
its blocks were all there.
"""
import re
import sys

import numpy as np

work, warm_seconds, close_frame = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
RATE = 48000
BLOCK = RATE // 100  # 10 ms
EXCUSED_BEFORE, EXCUSED_AFTER = int(0.1 * RATE), 2 * RATE

samples = np.loadtxt(f"{work}/memory.log", ndmin=2)
warm = samples[samples[:, 0] >= warm_seconds]
end_seconds = samples[-1, 0]
window = min(60.0, (end_seconds - warm_seconds) / 2)
first = warm[warm[:, 0] <= warm_seconds + window]
last = warm[warm[:, 0] >= end_seconds - window]


def growth(column):
    """The rises of the lowest and of the highest reading of column, and the smaller of the two."""
    floor = int(last[:, column].min()) - int(first[:, column].min())
    ceiling = int(last[:, column].max()) - int(first[:, column].max())
    return floor, ceiling, min(floor, ceiling)


print(f"memory_window_seconds={window:.0f}")
print(f"memory_after_warm_up_kib={int(first[:, 1].min())} to {int(first[:, 1].max())} "
      f"(lowest and highest from {warm_seconds:.0f} to {warm_seconds + window:.0f} s)")
print(f"memory_at_end_kib={int(last[:, 1].min())} to {int(last[:, 1].max())} "
      f"(lowest and highest from {end_seconds - window:.0f} to {end_seconds:.0f} s)")
print(f"memory_largest_after_warm_up_kib={int(warm[:, 1].max())}")
floor_growth, ceiling_growth, resident_growth = growth(1)
print(f"memory_growth_of_lowest_kib={floor_growth}")
print(f"memory_growth_of_highest_kib={ceiling_growth}")
print(f"memory_growth_kib={resident_growth}")
# The parts of the resident memory: anonymous, file-backed, shared.
for column, part in ((2, "anonymous"), (3, "file"), (4, "shared")):
    print(f"memory_growth_{part}_kib={growth(column)[2]}")

frames = np.fromfile(f"{work}/sound/out.raw", dtype="<i2")
frames = frames[: len(frames) // 2 * 2].reshape(-1, 2)[:close_frame]
audible = np.flatnonzero(np.any(frames != 0, axis=1))
first_frame = audible[0] + RATE if len(audible) else len(frames)
blocks = max(0, (len(frames) - first_frame) // BLOCK)
silent = np.all(frames[first_frame : first_frame + blocks * BLOCK].reshape(blocks, BLOCK * 2) == 0, axis=1)
moves = [int(m) for m in re.findall(r" moved .* at frame ([0-9]+)", open(f"{work}/soak.log").read())]
excused = np.zeros(blocks, dtype=bool)
for frame in moves:
    low = max(0, (frame - EXCUSED_BEFORE - first_frame) // BLOCK)
    high = max(0, (frame + EXCUSED_AFTER - first_frame) // BLOCK + 1)
    excused[low:high] = True
unexpected = np.flatnonzero(silent & ~excused)
print(f"audio_analysed_seconds={blocks * BLOCK / RATE:.1f}")
print(f"time_moves={len(moves)}")
print(f"silent_blocks_after_time_moves={int(np.sum(silent & excused))}")
print(f"unexpected_gaps={len(unexpected)}")
for b in unexpected[:20]:
    print(f"gap_at_seconds={(first_frame + b * BLOCK) / RATE:.2f}")
