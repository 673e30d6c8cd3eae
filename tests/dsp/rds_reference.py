#!/usr/bin/python3
"""Reference signals for the RDS decoder's tests, built from the broadcast standard's formulas
with numpy alone (nothing from the program or its simulator).

  rds_reference.py multiplex OUT --ps TEXT --rt TEXT [--pi HEX] [--pty N] [--seconds S]
                   [--noise SIGMA] [--seed N] [--carrier-offset HZ] [--start-bit N] [--ab N]
      Writes float32 samples of an FM multiplex at 192 kHz (75 kHz deviation = 1): a 1 kHz tone
      at 0.5, a 19 kHz pilot at 0.09 and RDS at 0.04 carrying groups 0A and 2A in turn, plus white
      Gaussian noise of the given standard deviation per sample.

  rds_reference.py discriminate IQ OUT --rate R --offset HZ
      Reads unsigned 8-bit I/Q at R samples/s (a multiple of 192000), moves the station at HZ to
      0 Hz, low-pass filters and decimates to 192 kHz, and writes the textbook discriminator's
      output, the angle between consecutive samples scaled so that 75 kHz deviation is 1.
"""
import argparse
import sys

import numpy as np

RATE = 192000
BIT_RATE = 1187.5
GENERATOR = 0b10110111001  # x^10+x^8+x^7+x^5+x^4+x^3+1
OFFSETS = {"A": 0b0011111100, "B": 0b0110011000, "C": 0b0101101000, "Cp": 0b1101010000, "D": 0b0110110100}


def check_word(data, offset):
    """data x^10 mod g(x), by polynomial long division, plus the offset word."""
    value = data << 10
    for bit in range(25, 9, -1):
        if value >> bit & 1:
            value ^= GENERATOR << (bit - 10)
    return value ^ OFFSETS[offset]


def block_bits(data, offset):
    word = data << 10 | check_word(data, offset)
    return [(word >> (25 - i)) & 1 for i in range(26)]


def groups(pi, pty, ps, rt, ab):
    """Endless rotation: one 0A group, one 2A group, ..."""
    ps = (ps + " " * 8)[:8].encode("ascii")
    text = rt.encode("ascii")
    if len(text) < 64:
        text += b"\r"
    segments = (len(text) + 3) // 4
    text += b" " * (segments * 4 - len(text))
    n = 0
    while True:
        s = n % 4
        b0 = (0 << 12) | (pty << 5) | s
        yield [pi, b0, 0xE0CD, ps[2 * s] << 8 | ps[2 * s + 1]]
        r = n % segments
        b2 = (2 << 12) | (pty << 5) | (ab << 4) | r
        c = text[4 * r:4 * r + 4]
        yield [pi, b2, c[0] << 8 | c[1], c[2] << 8 | c[3]]
        n += 1


def data_bits(count, pi, pty, ps, rt, ab, start_bit):
    bits = []
    for g in groups(pi, pty, ps, rt, ab):
        for data, offset in zip(g, ["A", "B", "C", "D"]):
            bits += block_bits(data, offset)
        if len(bits) >= count + start_bit:
            return np.array(bits[start_bit:start_bit + count])


def rds_waveform(bits, samples):
    """Differential coding, biphase impulse pairs, then the cos(pi f td / 4) shaping applied in
    the frequency domain; returns the baseband data signal at RATE, peak about 1."""
    encoded = np.bitwise_xor.accumulate(bits)  # e(k) = d(k) xor e(k-1), e(-1) = 0
    symbols = 2.0 * encoded - 1
    impulses = np.zeros(samples)
    td = 1 / BIT_RATE
    for k, s in enumerate(symbols):
        t = k * td
        i0 = int(round(t * RATE))
        i1 = int(round((t + td / 2) * RATE))
        if i1 < samples:
            impulses[i0] += s
            impulses[i1] -= s
    spectrum = np.fft.rfft(impulses)
    f = np.fft.rfftfreq(samples, 1 / RATE)
    shaping = np.where(f < 2 / td, np.cos(np.pi * f * td / 4), 0.0)
    wave = np.fft.irfft(spectrum * shaping, samples)
    return wave / np.max(np.abs(wave))


def multiplex(args):
    samples = int(args.seconds * RATE)
    t = np.arange(samples) / RATE
    bits = data_bits(int(args.seconds * BIT_RATE) + 2, int(args.pi, 16), args.pty, args.ps, args.rt, args.ab,
                     args.start_bit)
    data = rds_waveform(bits, samples)
    pilot_phase = 2 * np.pi * 19000 * t
    carrier = np.cos(3 * pilot_phase + 2 * np.pi * args.carrier_offset * t + 0.7)
    mpx = 0.5 * np.cos(2 * np.pi * 1000 * t) + 0.09 * np.cos(pilot_phase) + 0.04 * data * carrier
    rng = np.random.default_rng(args.seed)
    mpx += args.noise * rng.standard_normal(samples)
    mpx.astype(np.float32).tofile(args.out)


def discriminate(args):
    raw = np.fromfile(args.iq, dtype=np.uint8).astype(np.float32)
    iq = (raw[0::2] - 127.5) + 1j * (raw[1::2] - 127.5)
    del raw
    if args.rate % RATE:
        sys.exit("rate must be a multiple of 192000")
    factor = args.rate // RATE
    n = np.arange(len(iq))
    iq *= np.exp(-2j * np.pi * (args.offset / args.rate * n % 1.0)).astype(np.complex64)
    # Windowed-sinc low-pass passing the station's +-96 kHz, evaluated only at the kept samples:
    # output m is the sum over taps j of h[j] x[m * factor + j].
    taps = 255
    j = np.arange(taps) - (taps - 1) / 2
    h = np.sinc(2 * 96000 / args.rate * j) * np.blackman(taps)
    h /= h.sum()
    count = (len(iq) - taps) // factor + 1
    baseband = np.zeros(count, dtype=np.complex64)
    for tap in range(taps):
        baseband += np.float32(h[tap]) * iq[tap:tap + factor * count:factor]
    angle = np.angle(baseband[1:] * np.conj(baseband[:-1]))
    (angle * RATE / (2 * np.pi * 75000)).astype(np.float32).tofile(args.out)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    m = sub.add_parser("multiplex")
    m.add_argument("out")
    m.add_argument("--ps", required=True)
    m.add_argument("--rt", required=True)
    m.add_argument("--pi", default="C201")
    m.add_argument("--pty", type=int, default=10)
    m.add_argument("--ab", type=int, default=0)
    m.add_argument("--seconds", type=float, default=6)
    m.add_argument("--noise", type=float, default=0)
    m.add_argument("--seed", type=int, default=1)
    m.add_argument("--carrier-offset", type=float, default=0)
    m.add_argument("--start-bit", type=int, default=0)
    d = sub.add_parser("discriminate")
    d.add_argument("iq")
    d.add_argument("out")
    d.add_argument("--rate", type=int, required=True)
    d.add_argument("--offset", type=float, required=True)
    args = parser.parse_args()
    multiplex(args) if args.command == "multiplex" else discriminate(args)


if __name__ == "__main__":
    main()
