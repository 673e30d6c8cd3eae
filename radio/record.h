// Recording the IQ stream, the demodulator's baseband and the audio to WAV files.
//
// Each stream has one entry in `recording`. Its producer calls record_wav_file for every block,
// with the stream's record flag from its radio_input snapshot: a file is opened when the flag is on
// and none is open, every block is appended, and the file is finished (both size fields written)
// and closed when the flag goes off, the block's rate changes, or the file would grow past
// 2^31 - 1 bytes (a new file then takes over at once), or the block's type changes (audio going
// from one channel to two when broadcast FM is switched on, and back). Files go to "recordings/iq" and
// "recordings/audio" under the working directory, named "<yyyymmdd hhmmss> <MHz> MHz.wav"; an
// existing file is never replaced (" (2)", " (3)", ... go before ".wav" instead).
// While a file is open its name is shown in radio_output (signal_filename, audio_filename,
// iq_filename), written under radio_output_mutex.
//
// Threads: each entry belongs to one thread: the IQ entry to the radio thread, the signal and
// audio entries to the audio callback, and all three to the main thread in radio_terminate after
// both have stopped. No lock guards the entries.
// Failures: a file that cannot be created is reported ("Failed to create %s: %s") and tried again
// with the next block. A write error is reported ("Failed to write %s: %s"), the file is finished
// with the sizes of what really reached it, and the stream records nothing more until its flag is
// switched off and on again.
#pragma once

#include <cstdint>
#include <cstdio>

#include "radio/radio.h"

// One recording; zero-filled means closed.
struct recording_data {
    int32_t rate;          // sample rate of the open file
    FILE* file;            // the open file, null when not recording
    int32_t bytes_written; // bytes in the file so far, header included
    char* filename;        // the file's name (tracked block), null when closed
    int32_t write_failed;  // 1 after a write error: no new file until the flag is switched off
    int32_t type;          // RECORD_TYPE_… of the open file
};

// Entries of `recording`.
constexpr int RECORDING_SIGNAL = 0; // the demodulator's decimated baseband (audio callback)
constexpr int RECORDING_AUDIO = 1;  // the demodulated audio (audio callback)
constexpr int RECORDING_IQ = 2;     // the raw IQ stream (radio thread)

// The type argument of record_wav_file, and the files each makes. Every file is a 44-byte RIFF/WAVE
// header (PCM) and the samples, little-endian, channels interleaved.
constexpr int RECORD_TYPE_AUDIO = 1;        // floats, written as 16-bit mono
constexpr int RECORD_TYPE_IQ = 2;           // unsigned 8-bit I/Q byte pairs, written unchanged: 2 channels, I then Q
constexpr int RECORD_TYPE_SIGNAL = 3;       // complex floats, written as 16-bit I and Q: 2 channels
constexpr int RECORD_TYPE_AUDIO_STEREO = 4; // float pairs left, right (broadcast FM's audio, de-emphasised as
                                            // heard, equal in mono), written as 16-bit stereo: 2 channels

extern struct recording_data recording[3]; // indexed by RECORDING_SIGNAL, RECORDING_AUDIO, RECORDING_IQ

// Takes one block of a stream. data: bytes for IQ (2 x count of them), complex floats for signal
// (count pairs, real first), floats for audio (count of them), float pairs for stereo audio (count
// pairs, left first); rate: the block's sample rate in Hz;
// flag: the stream's record flag; snapshot: the caller's radio_input copy, whose
// demodulator_frequency names a new file. Floats are scaled by 32768, rounded to nearest (ties to
// even) and clamped to 16 bits; NaN is written as 0. Called only by the entry's own thread.
// Fatal "assert(...) failed" for a type outside 1 to 4 or a negative count.
void record_wav_file(struct recording_data* self, const void* data, int count, int rate, int type, int flag,
                     const struct radio_input* snapshot);
// Finishes and closes every open recording ("Closing %s" each) and clears its name in radio_output.
// Main thread, from radio_terminate, after the radio thread and the audio stream have stopped.
void record_finish_all();
