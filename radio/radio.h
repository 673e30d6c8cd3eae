// The radio side's shared records and its public operations.
//
// Three threads meet here: the user interface (main thread) writes the settings in radio_input
// and reads the measurements in radio_output; the radio thread takes the IQ samples in, keeps the
// tuner in step with the settings and writes the IQ history; the audio callback's demodulator
// reads the history from the playback position. Each record has its own mutex, and a reader copies
// the whole record under that mutex and works on the copy. The only nesting is radio_output_mutex
// taken before radio_input_mutex.
//
// Each shared record is one instance whose variable has the same name as its type, as in C
// (struct stat stat): write `struct radio_input` where the type is meant, e.g. for a copy.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "app/option.h"
#include "foundation/easy_buffer.h"

// [SECTION] Settings: written by the user interface, read by the radio thread and the demodulator

struct radio_input {
    int32_t waterfall_frequency;   // centre of the waterfall in Hz, before the converter offset
    int32_t demodulator_enable;    // 1: demodulation on
    int32_t demodulator_frequency; // frequency to demodulate in Hz, as displayed
    int32_t upconverter_enable;    // 1: an up- or down-converter sits in front of the receiver
    double upconverter_frequency;  // the converter's offset in Hz, negative for down-converters
    double hardware_radio_ppm;     // tuner crystal correction in parts per million
    int32_t demodulator_mode;      // a demodulation_mode (app/option.h)
    float volume_db;               // volume as shown
    float volume_v;                // 10^(volume_db / 20)
    float squelch_db;              // squelch level as shown
    float squelch_v;               // 10^(squelch_db / 20)
    float static_db;               // the demodulators' gain floor as shown
    float static_v;                // 10^(static_db / 20)
    int32_t filter_index;          // which of the mode's filters is in use, 0 to 3
    int32_t signal_record_flag;    // 1: record the demodulator's decimated baseband
    int32_t audio_record_flag;     // 1: record the audio
    int32_t iq_record_flag;        // 1: record the raw IQ stream
    int32_t gain_auto;             // 0 manual gain, 1 the tuner's automatic gain, 2 the program's
    int32_t use_gain_array;        // 1: set the tuner stage by stage from gain_array
    float gain_array[16];          // per-stage gains in dB
    float gain_db;                 // overall tuner gain in dB, 0 to 50
    int32_t direct_sampling;       // 0 off, 1 the I branch, 2 the Q branch
    int32_t scan_enable;           // 1: scanning on
    int32_t scan_range_a;          // first main-waterfall column of the scan range
    int32_t scan_range_b;          // one past the last column of the scan range
    int32_t mute;                  // 1: silence the audio output
    int32_t pause_flag;            // 1: stop demodulating
    int32_t deemphasis_us;         // broadcast FM de-emphasis time constant in µs: 50, 75, or 0 for none
    int32_t stereo_enable;         // broadcast FM: 1 stereo where the pilot allows, 0 mono
};

// [SECTION] Measurements: written by the radio side, copied whole by the user interface per frame

struct radio_output {
    int32_t audio_clip_flag;        // 12 when the audio clipped; counted down once per frame
    float signal_peak_db;           // peak signal strength
    float signal_fast_db;           // fast-averaged signal strength
    float signal_slow_db;           // slow-averaged signal strength
    float iq_peak_db;               // peak level of the raw IQ input
    float carrier_offset;           // measured carrier offset in Hz
    char signal_filename[128];      // open signal recording, empty when none
    char audio_filename[128];       // open audio recording, empty when none
    char iq_filename[128];          // open IQ recording, empty when none
    double actual_frequency;        // frequency the tuner is really tuned to, in Hz
    double upconverter_frequency;   // converter offset in use, 0 when the converter is off
    double offset_frequency;        // demodulator_frequency - actual_frequency + upconverter_frequency
    uint64_t bytes_received_so_far; // bytes read from the current rtl_tcp connection
    float stereo_blend;             // broadcast FM: share of the stereo difference heard, 0 mono … 1 stereo
};

// [SECTION] Tuner state: the settings as last sent to rtl_tcp

struct rtl_tcp {
    int32_t center_frequency; // Hz (command 1)
    int32_t sample_rate;      // Hz (command 2)
    int32_t agc_disable;      // 1 manual gain, 0 the tuner's automatic gain (command 3)
    int32_t gain_tenths_db;   // overall gain in tenths of a dB (command 4)
    int32_t gain_array[16];   // per-stage gains in tenths of a dB (command 6)
    int32_t test_mode;        // never sent, stays 0
    int32_t agc_correction;   // always sent as 0 (command 8)
    int32_t direct_sampling;  // 0 off, 1 I branch, 2 Q branch (command 9)
};

struct radio_state {
    struct rtl_tcp rtl_tcp;       // the settings as last sent
    double actual_frequency;      // frequency the tuner is really tuned to, in Hz
    double offset_frequency;      // where the wanted signal lies in the IQ band, in Hz
    double upconverter_frequency; // converter offset in use, in Hz
};

// [SECTION] IQ history: the ring of every byte received in the last minutes

struct iq_buffer {
    uint8_t* pointer;                       // the ring: interleaved unsigned I, Q bytes; 128 is zero
    uint64_t size;                          // ring length in bytes; even
    uint64_t write_offset;                  // where the next byte goes; the byte at it is the oldest
    int64_t written;                        // bytes written since the start; write_offset is this modulo size
    uint64_t playback_offset;               // next byte the demodulator reads; equal to write_offset: "now"
    uint64_t waterfall_fft_byte_interval;   // IQ bytes between the starts of two main-waterfall FFTs
    uint64_t waterfall_pixel_byte_interval; // IQ bytes per main-waterfall row; size = this x rows
};

// [SECTION] The shared instances and their locks (all mutexes statically initialised)

extern struct radio_input radio_input;   // guarded by radio_input_mutex
extern struct radio_output radio_output; // guarded by radio_output_mutex
extern struct radio_state radio_state;   // guarded by radio_state_mutex
extern struct iq_buffer iq_buffer;       // fields and ring bytes guarded by iq_buffer_mutex
// True from a jump to "now" (radio_set_time_offset) until the sound callback's next read, which
// then starts its lead behind the writer wherever the writer has got to in between; guarded by
// iq_buffer_mutex.
extern bool iq_sent_to_now;

extern int32_t vertical_oversample_factor;   // FFTs averaged into one main-waterfall row; 1 with --undersample
extern int32_t horizontal_oversample_factor; // FFT bins folded into one waterfall column; always 1
extern easy_buffer signal_fft_buffer; // demodulator's 48 kHz complex baseband for the small signal waterfall (kept)
extern easy_buffer audio_fft_buffer;  // demodulated audio (floats) for the small audio waterfall (kept)
extern double iq_file_time_offset;    // replay clock of the --input file, easy_time() seconds
extern int32_t magic_number;          // tuner-correction constant for the sample rate, Hz

extern pthread_mutex_t radio_input_mutex;
extern pthread_mutex_t radio_output_mutex;
extern pthread_mutex_t radio_state_mutex;
extern pthread_mutex_t iq_buffer_mutex;
extern pthread_mutex_t signal_fft_buffer_mutex;
extern pthread_mutex_t audio_fft_buffer_mutex;

// [SECTION] Operations (main thread)

// Sizes the IQ history for the options (printing the sizing lines to standard output) and sets
// it up in memory or, with --history-file, in that file; seeds radio_input from the options,
// starts the radio thread and returns once it runs. Fatal for a --method without a known magic
// number at the sample rate (without --input). Refuses (status 1, radio/history_file.h) a history
// in memory larger than the memory available less a reserve, and a history file that cannot be
// created or has no room.
void radio_initialize();
// The seeding step of radio_initialize: radio_input becomes the start-up settings from the
// options (may move option_center_frequency so the --tune frequency is in the band), volume
// -6 dB, squelch -80 dB, static -36 dB, each linear twin 10^(dB / 20). Takes radio_input_mutex.
void radio_seed_input();
// Publishes what a writer changed in its copy of the settings: every field in which changed
// differs from original (the writer's copy of radio_input as it took it), each element of
// gain_array on its own, is written into radio_input under radio_input_mutex. The other fields
// keep what the radio side wrote in the meantime (a scan's retune, an automatic gain step), which
// a copy of the whole record would undo. Whole fields only: a value is never made of bytes from
// two writers. Returns whether anything was written. Any thread; takes radio_input_mutex.
bool radio_publish_settings(const struct radio_input& original, const struct radio_input& changed);
// Stops and joins the radio thread, releases the small-waterfall FIFOs (their kept blocks too),
// finishes the recordings and frees the IQ history; a history file is removed. Call it after the
// sound stream has stopped; the demodulator's own buffers are freed afterwards by rd_terminate.
void radio_terminate();
// Moves the playback position: y is a fraction of the history, 0 the oldest sample, 1 "now".
// With a history file, first brings the start of the new position's stretch into memory (waiting
// for the disk in the calling thread, not in the sound callback). Takes iq_buffer_mutex.
void radio_set_time_offset(double y);
// The playback position as such a fraction; 1.0 when playback is at "now".
double radio_get_time_offset();
// The history position (radio/history_timeline.h: bytes written since the start) at fraction y of
// the history, 0 the oldest byte kept, 1 the write position ("now"); below 0 where the ring has
// not been written that far back yet.
int64_t radio_history_position(double y);
// The history position of the next byte the demodulator reads; the write position when playback
// is at "now".
int64_t radio_playback_position();
