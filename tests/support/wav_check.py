#!/usr/bin/python3
"""Reads a WAV file as a listener's tools would and prints what they found.

    wav_check.py FILE

First line: channels, bits per sample, rate and frames as Python's wave module reads them; 1 when
the RIFF and data sizes describe the file exactly (past any chunk before the data, such as an
INFO list) and the data chunk reads whole, else 0; and soxi's sample count ("unreadable" when sox
cannot read the file). A second line, for 16-bit files longer than half a second: the strongest
frequency above 100 Hz of the first channel, in Hz, over the file's last three quarters.
"""
import struct
import subprocess
import sys
import wave

import numpy as np

path = sys.argv[1]
with wave.open(path, 'rb') as w:
    channels, width, rate, frames = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()
    data = w.readframes(frames)
raw = open(path, 'rb').read()
riff, = struct.unpack('<I', raw[4:8])
at = 12
while raw[at:at + 4] != b'data':
    size, = struct.unpack('<I', raw[at + 4:at + 8])
    at += 8 + size + (size & 1)
data_size, = struct.unpack('<I', raw[at + 4:at + 8])
exact = int(riff == len(raw) - 8 and data_size == len(raw) - at - 8 and len(data) == data_size)
soxi = subprocess.run(['soxi', '-s', path], capture_output=True, text=True)
print(f'{channels} {width * 8} {rate} {frames} {exact} {soxi.stdout.strip() or "unreadable"}')
if width == 2 and frames > rate // 2:
    x = np.frombuffer(data, dtype='<i2').reshape(-1, channels)[:, 0].astype(float)
    x = x[len(x) // 4:]
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    spectrum[:int(100 * len(x) / rate)] = 0
    print(round(np.argmax(spectrum) * rate / len(x)))
