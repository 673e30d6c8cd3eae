// Recording the IQ stream, the demodulator's baseband and the audio to WAV files.
//
// Each stream has one entry in `recording`. Its producer calls record_wav_file for every block,
// with the stream's record flag from its radio_input snapshot: a file is opened when the flag is on
// and none is open, every block is appended, and the file is finished (both size fields written)
// and closed when the flag goes off, the block's rate changes, or the file would grow past
// 2^31 - 1 bytes (a new file then takes over at once), or the block's type changes (audio going
// from one channel to two when broadcast FM is switched on, and back). Files go to "recordings/iq" and
// "recordings/audio" under the working directory, named by the local time and the demodulator
// frequency (MHz as for IQ files below): "<yyyymmdd hhmmss> <MHz> MHz baseband.wav" for the
// baseband, "<yyyymmdd hhmmss> <MHz> MHz.wav" for the audio; an existing file is never replaced
// (" (2)", " (3)", ... go before ".wav" instead).
//
// IQ files (the raw stream, recorded live or saved from the history) say where and when instead:
// "<yyyymmdd hhmmss> <MHz> MHz IQ.wav", by the local time of the first sample and the antenna
// frequency of the band's middle (converter removed, MHz with up to six decimals, trailing zeros
// dropped), and a LIST/INFO chunk between "fmt " and "data" holds:
//   ICRD  the first sample's time, ISO 8601 local time with its zone: 2026-12-16T14:05:09+01:00
//   ISFT  "Vireon"
//   ICMT  "center_frequency=<Hz>; converter_offset=<Hz>; ppm=<ppm>; sample_rate=<Hz>;
//         start_time=<seconds since the epoch, 3 decimals>"
// Each INFO text ends with a zero byte and is padded to an even length, as RIFF asks. The live IQ
// recording starts a new file when the band moves (a retune, the converter, the ppm): a file's
// samples all lie where its name says. A file continued past the size bound is named by the time
// of its own first sample.
// While a file is open its name is shown in radio_output (signal_filename, audio_filename,
// iq_filename), written under radio_output_mutex.
//
// Threads: the entries belong to the recording writer's thread (radio/record_writer.h), which
// takes the blocks the radio thread and the audio callback hand it and calls record_wav_block;
// neither of those touches a file. No lock guards the entries.
// Failures: a file that cannot be created is reported ("Failed to create %s: %s") and tried again
// with the next block. A write error is reported ("Failed to write %s: %s"), the file is finished
// with the sizes of what really reached it, and the stream records nothing more until its flag is
// switched off and on again.
#pragma once

#include <cstdint>
#include <cstdio>

#include "radio/history_timeline.h"
#include "radio/radio.h"

// One recording; zero-filled means closed.
struct recording_data {
    int32_t rate;                 // sample rate of the open file
    FILE* file;                   // the open file, null when not recording
    int32_t bytes_written;        // bytes in the file so far, header included
    char* filename;               // the file's name (tracked block), null when closed
    int32_t write_failed;         // 1 after a write error: no new file until the flag is switched off
    int32_t type;                 // RECORD_TYPE_… of the open file
    int32_t header_size;          // bytes before the samples: 44, more for an IQ file's INFO chunk
    int32_t unlisted;             // 1: the open file's name is not shown in radio_output (a saved stretch)
    struct history_tuning tuning; // IQ files: the tuning the samples were received with
    double start_time;            // IQ files: wall-clock time of the open file's first sample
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
// record_wav_file with what it would look up given: tuning, the tuning the block's IQ bytes were
// received with (record_live_tuning, taken where the bytes come in; unused for other types), and
// wall_time, the wall-clock time of an IQ block's first sample, which names a new IQ file.
void record_wav_block(struct recording_data* self, const void* data, int count, int rate, int type, int flag,
                      const struct radio_input* snapshot, const struct history_tuning& tuning, double wall_time);
// The tuning the next bytes of the live stream are received with: those of the history position
// they are about to be written at, or, without a timeline, the radio side's present tuning with
// the snapshot's ppm. Takes radio_state_mutex and the timeline's lock, each for a copy.
struct history_tuning record_live_tuning(const struct radio_input* snapshot);
// Opens an IQ file (type RECORD_TYPE_IQ) for samples at rate received with tuning, its first
// sample received at wall-clock time start_time (seconds since the epoch), named and labelled as
// above. False, with the reason on standard error, when the file cannot be created or written.
// The caller's thread owns self; self->unlisted decides whether radio_output shows the name.
bool record_iq_open(struct recording_data* self, int32_t rate, const struct history_tuning& tuning, double start_time);
// Appends count IQ bytes (whole pairs) to the file record_iq_open opened. Before the file would
// pass 2^31 - 1 bytes it is finished and a new one, named by the time of its first sample, takes
// over. False after a write error, which is reported; the file is then finished with the sizes of
// what reached it, and self is closed.
bool record_iq_append(struct recording_data* self, const uint8_t* bytes, int64_t count);
// The radio side's present tuning (radio_state) with the crystal correction ppm: what bytes are
// taken to be received with where no timeline says otherwise. Any thread; takes radio_state_mutex.
struct history_tuning record_present_tuning(double ppm);
// Writes both size fields of the open file, closes it ("Closing %s") and clears its shown name.
void record_close(struct recording_data* self);
// Finishes and closes every open recording ("Closing %s" each) and clears its name in radio_output.
// The recording writer's thread as it stops (or whoever else owns the entries, as tests do).
void record_finish_all();
