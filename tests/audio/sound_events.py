#!/usr/bin/python3
"""Measures what happens around events in raw 16-bit stereo sound at 48000 Hz, as the sound harness
captures it (left channel).

    sound_events.py steps FILE SPLIT_FRAME [--after SECONDS]
    sound_events.py bursts FILE

steps: the file holds steady programme up to SPLIT_FRAME and the event somewhere after it. Prints
  before_step     largest |first difference| before SPLIT_FRAME (the programme's own)
  after_step      the same over the last --after seconds (default 0.5), the programme after the event
  event_step      the same from SPLIT_FRAME to the end
  zero_run_ms     the longest run of exact zeros from SPLIT_FRAME to the end, in ms
bursts: the file holds keyed bursts of a tone with silence between them. The envelope is the peak
  of each 5 ms block; a burst is a run of blocks above a tenth of the loudest one, at least 0.2 s
  long and not cut off by the file's ends. Prints
  bursts          how many whole bursts were found
  onset_excess_db the largest over the bursts of: the peak of its first 50 ms against its settled
                  peak (from 150 ms in to 50 ms before its end), in dB
  clipped         samples at full scale (|s| >= 32767)
  gap_db          the RMS between the bursts (30 ms away from either burst) against the bursts'
                  settled RMS, in dB
"""
import argparse
import sys

import numpy as np

RATE = 48000


def left(path):
    frames = np.fromfile(path, dtype="<i2")
    return frames[: len(frames) // 2 * 2].reshape(-1, 2)[:, 0].astype(np.float64)


def largest_step(sound):
    return float(np.max(np.abs(np.diff(sound)))) / 32768 if len(sound) > 1 else 0.0


def longest_zero_run(sound):
    longest = run = 0
    for is_zero in sound == 0:
        run = run + 1 if is_zero else 0
        longest = max(longest, run)
    return longest


def steps(args):
    sound = left(args.file)
    split = args.split
    tail = int(args.after * RATE)
    print(f"before_step={largest_step(sound[:split]):.6f}")
    print(f"after_step={largest_step(sound[-tail:]):.6f}")
    print(f"event_step={largest_step(sound[split:]):.6f}")
    print(f"zero_run_ms={1000 * longest_zero_run(sound[split:]) / RATE:.3f}")


def bursts(args):
    sound = left(args.file)
    block = RATE // 200
    count = len(sound) // block
    peaks = np.max(np.abs(sound[: count * block].reshape(count, block)), axis=1)
    on = peaks > 0.1 * peaks.max()
    edges = np.flatnonzero(np.diff(on.astype(int)))
    starts = [e + 1 for e in edges if not on[e]]
    ends = [e + 1 for e in edges if on[e]]
    whole = []
    for start in starts:
        later = [end for end in ends if end > start]
        if later and (later[0] - start) * block >= 0.2 * RATE:
            whole.append((start * block, later[0] * block))
    excess = -np.inf
    settled_power = []
    for start, end in whole:
        first = np.max(np.abs(sound[start : start + RATE // 20]))
        settled = sound[start + int(0.15 * RATE) : end - RATE // 20]
        excess = max(excess, 20 * np.log10(first / np.max(np.abs(settled))))
        settled_power.append(np.mean(settled**2))
    gaps = [sound[a + int(0.03 * RATE) : b - int(0.03 * RATE)] for (_, a), (b, _) in zip(whole, whole[1:])]
    gap_power = np.mean(np.concatenate(gaps) ** 2) if gaps else np.nan
    print(f"bursts={len(whole)}")
    print(f"onset_excess_db={excess:.2f}")
    print(f"clipped={int(np.sum(np.abs(sound) >= 32767))}")
    gap_db = 10 * np.log10(max(gap_power, 1e-30) / np.mean(settled_power)) if settled_power else np.nan
    print(f"gap_db={gap_db:.2f}")


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="what", required=True)
    s = sub.add_parser("steps")
    s.add_argument("file")
    s.add_argument("split", type=int)
    s.add_argument("--after", type=float, default=0.5)
    b = sub.add_parser("bursts")
    b.add_argument("file")
    args = parser.parse_args()
    (steps if args.what == "steps" else bursts)(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
