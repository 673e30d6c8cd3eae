#!/usr/bin/python3
"""Designs the long FIR coefficient tables and measures every table of dsp/fir_filter_tables.cpp.

Run from anywhere with Debian's interpreter (it needs python3-scipy):

    /usr/bin/python3 tools/filter_design/design_fir_filter_tables.py

It writes three files, all committed:
  dsp/fir_filter_designed_tables.inc          the designed tables (coefficients 0 … centre)
  tools/filter_design/fir_filter_reference.inc gains of every table at a few frequencies, for the
                                               C++ table test to cross-check its own measurement
  tools/filter_design/README.md                the achieved figures, between its two markers

Each long table is a Parks–McClellan low-pass (scipy.signal.remez) at its given tap count. Its
passband ripple is held just inside the stated range and the stopband weight is raised as far as
that allows (bisection on the weight), so every table gets the best stopband attenuation its length
permits at that ripple. The design is done in double precision; the table is rounded to single
precision and measured as rounded.
"""

import re
import sys
from pathlib import Path

import numpy as np
import scipy
import scipy.signal

ROOT = Path(__file__).resolve().parents[2]
TABLES_SOURCE = ROOT / "dsp" / "fir_filter_tables.cpp"
DESIGNED_OUTPUT = ROOT / "dsp" / "fir_filter_designed_tables.inc"
REFERENCE_OUTPUT = ROOT / "tools" / "filter_design" / "fir_filter_reference.inc"
README = ROOT / "tools" / "filter_design" / "README.md"
FIGURES_BEGIN = "<!-- achieved figures: written by design_fir_filter_tables.py -->"
FIGURES_END = "<!-- end of achieved figures -->"

# remez's frequency grid, points per extremum. 16 (scipy's default) leaves the long designs visibly
# short of equiripple; 128 converges for every table below, 256 fails to converge for some.
GRID_DENSITY = 128
# The ripple is designed to this share of the stated ripple, so that rounding the coefficients to
# single precision cannot push the passband gain out of the stated range.
RIPPLE_MARGIN = 0.999
# Points of the FFT grid used to measure the responses (2^19 points from 0 to half the rate).
MEASURE_POINTS = 1 << 20


class Table:
    """One coefficient table and its figures; frequencies in Hz at its input rate."""

    def __init__(self, symbol, array, taps, rate, pass_edge, stop_edge, low, high, attenuation):
        self.symbol = symbol  # the C++ expression naming the fir_filter record
        self.array = array  # the constexpr array holding its taps in the C++ source
        self.taps = taps
        self.rate = rate
        self.pass_edge = pass_edge
        self.stop_edge = stop_edge  # None for the single-tap table
        self.low = low  # stated passband gain range
        self.high = high
        self.attenuation = attenuation  # stated stopband attenuation, dB
        self.half = None  # coefficients 0 … centre as single-precision values


def designed(symbol, array, taps, rate, pass_edge, stop_edge, ripple, attenuation):
    return Table(symbol, array, taps, rate, pass_edge, stop_edge, 1 - ripple, 1 + ripple, attenuation)


# The long tables: sideband filters (shift − 300 Hz, stopband at the shift), audio and channel
# filters at 48 kHz, the last cascade stage at 96, 144 and 240 kHz in, and the two ÷2 stages of the
# broadcast FM audio, 192 to 96 and 96 to 48 kHz (flat to 15 kHz; the first stage removes what would
# alias below 19 kHz, the second the 19 kHz pilot and everything above it).
DESIGNED = [
    designed("fir_filter_ssb[0]", "taps_ssb_0", 441, 48000, 1200, 1500, 0.043, 80),
    designed("fir_filter_ssb[1]", "taps_ssb_1", 429, 48000, 2200, 2500, 0.043, 80),
    designed("fir_filter_ssb[2]", "taps_ssb_2", 425, 48000, 7200, 7500, 0.043, 80),
    designed("fir_filter_ssb[3]", "taps_ssb_3", 423, 48000, 11700, 12000, 0.043, 80),
    designed("fir_filter_audio[0]", "taps_audio_0", 433, 48000, 2700, 3000, 0.043, 80),
    designed("fir_filter_audio[1]", "taps_audio_1", 427, 48000, 4700, 5000, 0.043, 80),
    designed("fir_filter_audio[2]", "taps_audio_2", 423, 48000, 14700, 15000, 0.043, 80),
    designed("fir_filter_fm_12", "taps_fm_12", 509, 48000, 6000, 6250, 0.043, 80),
    designed("fir_filter_fm_25", "taps_fm_25", 253, 48000, 12000, 12500, 0.043, 80),
    designed("fir_filter_2c", "taps_2c", 257, 96000, 23000, 24000, 0.043, 80),
    designed("fir_filter_3c", "taps_3c", 383, 144000, 23000, 24000, 0.043, 80),
    designed("fir_filter_5c", "taps_5c", 639, 240000, 23000, 24000, 0.043, 80),
    designed("fir_filter_5b", "taps_5b", 129, 240000, 15000, 24000, 0.0015, 109),
    designed("fir_filter_fm_200a", "taps_fm_200a", 13, 192000, 15000, 77000, 0.002, 80),
    designed("fir_filter_fm_200b", "taps_fm_200b", 91, 96000, 15000, 19000, 0.002, 78),
    # Broadcast FM is discriminated at 384, 576 or 960 kHz: its ±75 kHz deviation and the 53 kHz
    # multiplex spread it over about ±128 kHz (Carson), more than 192 kHz can carry. Everything in
    # front of the discriminator is flat across the station, where a ripple or a droop would weigh
    # the stereo subcarrier's sidebands differently from the main channel (crosstalk). The last
    # cascade stage (÷2, ÷3 or ÷5 down to 384 kHz; at 576 kHz its edges scale by 1.5) is flat to
    # 130 kHz and stops from 214 kHz, so nothing folds closer than 170 kHz to the carrier. The
    # channel filter is flat to ±120 kHz and stops from ±170 kHz, short of the next station 200 kHz
    # away. The multiplex then comes down to 192 kHz, flat to 60 kHz (L−R reaches 53 kHz, RDS
    # 59.4 kHz) and stopping from 132 kHz, the lowest frequency that would fold below 60 kHz.
    designed("fir_filter_fm_200_last[0]", "taps_fm_200_last_2", 39, 768000, 130000, 214000, 0.001, 80),
    designed("fir_filter_fm_200_last[1]", "taps_fm_200_last_3", 59, 1152000, 130000, 214000, 0.001, 80),
    designed("fir_filter_fm_200_last[2]", "taps_fm_200_last_5", 95, 1920000, 130000, 214000, 0.001, 80),
    designed("fir_filter_fm_200_channel[0]", "taps_fm_200_channel_2", 33, 384000, 120000, 170000, 0.001, 80),
    designed("fir_filter_fm_200_channel[1]", "taps_fm_200_channel_3", 51, 576000, 120000, 170000, 0.001, 80),
    designed("fir_filter_fm_200_channel[2]", "taps_fm_200_channel_5", 83, 960000, 120000, 170000, 0.001, 80),
    designed("fir_filter_fm_200_down[0]", "taps_fm_200_down_2", 23, 384000, 60000, 132000, 0.001, 80),
    designed("fir_filter_fm_200_down[1]", "taps_fm_200_down_3", 35, 576000, 60000, 132000, 0.001, 80),
    designed("fir_filter_fm_200_down[2]", "taps_fm_200_down_5", 55, 960000, 60000, 132000, 0.001, 80),
]


def db(value):
    return 10 ** (value / 20)


# The tables written out in dsp/fir_filter_tables.cpp. The a tables run at many rates: their
# figures are in fractions of the stage's input rate (rate 1), up to 0.29 × and from 0.75 × the
# output rate.
GIVEN = [
    Table("fir_filter_2a", "taps_2a", 11, 1, 0.29 / 2, 0.75 / 2, db(-1.3), db(0.4), 80),
    Table("fir_filter_3a", "taps_3a", 17, 1, 0.29 / 3, 0.75 / 3, db(-1.3), db(0.4), 80),
    Table("fir_filter_5a", "taps_5a", 29, 1, 0.29 / 5, 0.75 / 5, db(-1.3), db(0.4), 80),
    Table("fir_filter_2b", "taps_2b", 31, 96000, 15000, 24000, 0.966, 1.034, 82),
    Table("fir_filter_3b", "taps_3b", 47, 144000, 15000, 24000, 0.966, 1.034, 82),
    Table("fir_filter_audio[3]", "taps_audio_3", 1, 48000, 24000, None, 1, 1, None),
]


def full_table(half):
    return np.concatenate([half, half[-2::-1]])


def amplitude(taps, frequencies):
    """Zero-phase amplitude of a symmetric table at frequencies given as fractions of its rate."""
    centre = (len(taps) - 1) // 2
    k = np.arange(1, centre + 1)
    cosines = np.cos(2 * np.pi * np.outer(np.atleast_1d(frequencies), k))
    return taps[centre] + 2 * cosines @ taps[centre - k]


def measure(table, taps):
    """Passband gain range, gain at 0 Hz, worst stopband frequency (fraction of the rate) and the
    attenuation there, from the FFT grid plus exact values at the band edges."""
    spectrum = np.abs(np.fft.rfft(taps, MEASURE_POINTS))
    grid = np.arange(len(spectrum)) / MEASURE_POINTS
    pass_edge = table.pass_edge / table.rate
    passband = np.concatenate([spectrum[grid <= pass_edge], np.abs(amplitude(taps, [0.0, pass_edge]))])
    figures = {"low": passband.min(), "high": passband.max(), "dc": amplitude(taps, 0.0)[0]}
    if table.stop_edge is not None:
        stop_edge = table.stop_edge / table.rate
        stopband = grid >= stop_edge
        worst = grid[stopband][np.argmax(spectrum[stopband])]
        if abs(amplitude(taps, stop_edge)[0]) > abs(amplitude(taps, worst)[0]):
            worst = stop_edge
        figures["worst"] = worst
        figures["attenuation"] = -20 * np.log10(abs(amplitude(taps, worst)[0]))
    return figures


def single_precision_half(taps):
    """Coefficients 0 … centre, made exactly symmetric and rounded to single precision."""
    symmetric = (taps + taps[::-1]) / 2
    return symmetric[: (len(taps) + 1) // 2].astype(np.float32)


def remez(table, weight):
    bands = [0, table.pass_edge, table.stop_edge, table.rate / 2]
    return scipy.signal.remez(table.taps, bands, [1, 0], weight=[1, weight], fs=table.rate,
                              grid_density=GRID_DENSITY, maxiter=100)


def design(table):
    """The table with the largest stopband weight whose passband stays within the held ripple."""
    held = (table.high - 1) * RIPPLE_MARGIN
    low, high = np.log(10.0), np.log(1e5)  # stopband weights: far too little and far too much
    best = None
    for _ in range(32):
        weight = np.exp((low + high) / 2)
        half = single_precision_half(remez(table, weight))
        figures = measure(table, full_table(half.astype(np.float64)))
        if max(1 - figures["low"], figures["high"] - 1) <= held:
            low, best = np.log(weight), half
        else:
            high = np.log(weight)
    if best is None:
        sys.exit(f"{table.symbol}: no weight keeps the passband ripple within {held}")
    return best


def float_literal(value):
    """Shortest text that reads back as the same single-precision value, as a C++ float literal."""
    text = str(np.float32(value))
    return text + "f"


def array_source(array, half):
    """A constexpr definition building the full table from its half, wrapped to 120 columns."""
    opening = f"constexpr auto {array} = fir_filter_mirror({{"
    indent = " " * len(opening)
    lines, line = [], opening
    for j, value in enumerate(half):
        item = float_literal(value) + ("});" if j == len(half) - 1 else ",")
        if len(line) + 1 + len(item) > 120 and line != opening:
            lines.append(line)
            line = indent + item
        else:
            line += ("" if line == opening or line == indent else " ") + item
    lines.append(line)
    return "\n".join(lines)


def write_designed(tables):
    parts = [
        "// Generated by tools/filter_design/design_fir_filter_tables.py (Parks–McClellan design with",
        f"// scipy.signal.remez, scipy {scipy.__version__}); do not edit. Included by dsp/fir_filter_tables.cpp.",
        "// Coefficients 0 … centre of each table; the figures each one achieves are listed in",
        "// tools/filter_design/README.md.",
    ]
    for table in tables:
        parts.append("")
        parts.append(f"// {table.symbol}: {table.taps} taps at {table.rate} Hz, passband 0–{table.pass_edge} Hz, "
                     f"stopband from {table.stop_edge} Hz.")
        parts.append(array_source(table.array, table.half))
    DESIGNED_OUTPUT.write_text("\n".join(parts) + "\n")


def read_tables(tables, *sources):
    """Reads each table's coefficients back from the C++ text, exactly as the compiler sees them."""
    text = "".join(source.read_text() for source in sources)
    for table in tables:
        if table.taps == 1:
            table.half = np.array([1.0], dtype=np.float32)
            continue
        match = re.search(r"constexpr auto " + table.array + r" = fir_filter_mirror\(\{([^}]*)\}\);", text)
        if match is None:
            sys.exit(f"{table.array} not found in the C++ sources")
        values = re.findall(r"[-+]?[0-9.]+(?:e[-+]?[0-9]+)?(?=f)", match.group(1))
        table.half = np.array([float(value) for value in values], dtype=np.float32)
        if len(table.half) != (table.taps + 1) // 2:
            sys.exit(f"{table.array}: {len(table.half)} coefficients, expected {(table.taps + 1) // 2}")


def write_reference(tables, figures):
    lines = [
        "// Generated by tools/filter_design/design_fir_filter_tables.py; do not edit.",
        "// { table, frequency as a fraction of its input rate, zero-phase gain there }: at 0 Hz, at the",
        "// passband edge, at the stopband edge and at the stopband's highest peak, computed in double",
        "// precision from the single-precision coefficients of dsp/fir_filter_tables.cpp.",
    ]
    for table in tables:
        if table.stop_edge is None:
            continue
        taps = full_table(table.half.astype(np.float64))
        points = [0.0, table.pass_edge / table.rate, table.stop_edge / table.rate, figures[table.symbol]["worst"]]
        for point in points:
            gain = amplitude(taps, point)[0]
            lines.append(f"{{&{table.symbol}, {point!r}, {gain!r}}},")
    REFERENCE_OUTPUT.write_text("\n".join(lines) + "\n")


def frequency_text(table, value):
    if table.rate == 1:
        return f"{value:.4g} fin"
    return f"{value:g} Hz"


def gain_text(table, low, high, stated=False):
    """A passband gain range: in dB for the a tables, whose figures are given so, else linear;
    stated figures as written, measured ones to six decimals."""
    if table.rate == 1:
        low, high = 20 * np.log10(low), 20 * np.log10(high)
        return f"{low:+.1f} … {high:+.1f} dB" if stated else f"{low:+.3f} … {high:+.3f} dB"
    return f"{low:g}–{high:g}" if stated else f"{low:.6f}–{high:.6f}"


def write_figures(tables, figures):
    rows = [
        "| table | taps | input rate | passband | stated gain | achieved gain | gain at 0 Hz | stopband from "
        "| stated attenuation | achieved attenuation |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    for table in tables:
        f = figures[table.symbol]
        rate = "fin" if table.rate == 1 else f"{table.rate / 1000:g} kHz"
        passband = f"0–{frequency_text(table, table.pass_edge)}"
        if table.stop_edge is None:
            rows.append(f"| `{table.symbol}` | {table.taps} | {rate} | whole band | 1 | "
                        f"{f['low']:.6f}–{f['high']:.6f} | {f['dc']:.6f} | — | — | — |")
            continue
        stated, achieved = gain_text(table, table.low, table.high, stated=True), gain_text(table, f["low"], f["high"])
        rows.append(f"| `{table.symbol}` | {table.taps} | {rate} | {passband} | {stated} | {achieved} | "
                    f"{f['dc']:.6f} | {frequency_text(table, table.stop_edge)} | {table.attenuation} dB | "
                    f"{f['attenuation']:.2f} dB |")
    text = README.read_text()
    begin, end = text.index(FIGURES_BEGIN) + len(FIGURES_BEGIN), text.index(FIGURES_END)
    README.write_text(text[:begin] + "\n" + "\n".join(rows) + "\n" + text[end:])


def main():
    for table in DESIGNED:
        table.half = design(table)
        print(f"designed {table.symbol}", file=sys.stderr)
    write_designed(DESIGNED)
    tables = GIVEN + DESIGNED
    read_tables(tables, TABLES_SOURCE, DESIGNED_OUTPUT)
    figures = {table.symbol: measure(table, full_table(table.half.astype(np.float64))) for table in tables}
    write_reference(tables, figures)
    write_figures(tables, figures)
    for table in tables:
        f = figures[table.symbol]
        print(f"{table.symbol:22} gain {f['low']:.6f}…{f['high']:.6f} at 0 Hz {f['dc']:.6f}"
              + (f"  stopband {f['attenuation']:.2f} dB" if "attenuation" in f else ""))


if __name__ == "__main__":
    main()
