#!/usr/bin/python3
"""Measures a steady tone in raw 16-bit stereo sound at 48000 Hz, as the sound harness captures it.

    sound_analysis.py FILE [--settle SECONDS] [--band LOW HIGH] [--channel left|right]

The tone is measured on one channel, the left unless --channel says otherwise.

Prints "name=value" lines:
  frames          frames in the file
  left_equals_right  1 when every frame has the same sample on both channels
  onset_seconds   where the first non-zero sample is
  analysed_seconds   length of the steady part: from onset + settle to the last non-zero sample
  tone_hz         the strongest frequency in the band, interpolated between FFT bins
  tone_dbfs       the tone's level, 0 for a sine of amplitude 1.0 (full scale)
  rest_db         everything else in the band, in dB below the tone
  gaps            10 ms stretches of the steady part whose level falls below a quarter of the
                  median (the stream played silence there)
  first_gap_seconds  where the first of them starts, -1 when none
"""
import argparse
import sys

import numpy as np

RATE = 48000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--settle", type=float, default=0.5)
    parser.add_argument("--band", type=float, nargs=2, default=(50.0, 4700.0))
    parser.add_argument("--channel", choices=("left", "right"), default="left")
    args = parser.parse_args()

    frames = np.fromfile(args.file, dtype="<i2")
    frames = frames[: len(frames) // 2 * 2].reshape(-1, 2)
    print(f"frames={len(frames)}")
    print(f"left_equals_right={int(np.array_equal(frames[:, 0], frames[:, 1]))}")
    sound = frames[:, 0 if args.channel == "left" else 1].astype(np.float64) / 32768
    nonzero = np.flatnonzero(sound)
    if len(nonzero) == 0:
        print("onset_seconds=-1")
        return 0
    start = nonzero[0] + int(args.settle * RATE)
    stop = nonzero[-1] + 1
    print(f"onset_seconds={nonzero[0] / RATE:.3f}")
    print(f"analysed_seconds={max(0, stop - start) / RATE:.3f}")
    steady = sound[start:stop]
    if len(steady) < RATE // 10:
        return 0

    # Hann window: its leakage is far below -100 dB ten bins away from the tone.
    spectrum = np.abs(np.fft.rfft(steady * np.hanning(len(steady)))) ** 2
    frequencies = np.fft.rfftfreq(len(steady), 1 / RATE)
    band = (frequencies >= args.band[0]) & (frequencies <= args.band[1])
    peak = np.flatnonzero(band)[np.argmax(spectrum[band])]
    # Parabolic interpolation over the log magnitudes of the peak bin and its neighbours.
    a, b, c = np.log(spectrum[peak - 1 : peak + 2] + 1e-300)
    shift = 0.5 * (a - c) / (a - 2 * b + c)
    tone_hz = (peak + shift) * RATE / len(steady)
    bin_hz = RATE / len(steady)
    near_tone = np.abs(frequencies - tone_hz) <= max(10.0, 12 * bin_hz)
    tone_power = spectrum[band & near_tone].sum()
    rest_power = spectrum[band & ~near_tone].sum()
    # By Parseval, a Hann-windowed sine of amplitude 1 puts 3 N^2 / 32 into the one-sided spectrum.
    full_scale = 3 * len(steady) ** 2 / 32
    print(f"tone_hz={tone_hz:.2f}")
    print(f"tone_dbfs={10 * np.log10(tone_power / full_scale):.2f}")
    print(f"rest_db={10 * np.log10(tone_power / max(rest_power, 1e-300)):.2f}")

    block = RATE // 100
    blocks = len(steady) // block
    levels = np.sqrt(np.mean(steady[: blocks * block].reshape(blocks, block) ** 2, axis=1))
    quiet = np.flatnonzero(levels < 0.25 * np.median(levels))
    print(f"gaps={len(quiet)}")
    first = (start + quiet[0] * block) / RATE if len(quiet) else -1
    print(f"first_gap_seconds={first:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
