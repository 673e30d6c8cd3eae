// The radio thread: takes the IQ samples in (radio side only).
//
// Each pass keeps the tuner in step with the settings, reads what has arrived (from rtl_tcp, or
// from the --input file paced by the clock), strips the rtl_tcp header, keeps I/Q pairs aligned,
// appends the bytes to the IQ history, tracks the DC level and the input peak, and runs the
// program's automatic gain.
#pragma once

#include <cstdint>

#include "foundation/easy_thread.h"

struct radio_input;

// The most bytes one read of the radio thread takes in at a time (and appends to the IQ history).
constexpr int RADIO_READ_BYTES = 65536;

// The radio thread's handshake: started by radio_initialize, stopped by radio_terminate.
extern easy_thread_state radio_thread_state;
// The radio thread's scheduling policy, set before its initialised flag: SCHED_FIFO where the
// system allows real-time scheduling, else SCHED_OTHER; -1 before the thread runs.
extern int radio_thread_policy;

// The thread body for easy_thread_fork; the parameter is unused and the result is null.
void* radio_thread(void* parameter);

// The program's automatic gain: the change in dB that brings an input peak of peak_db into the
// band from -13 to -11 dB, 0 when it is inside.
float radio_auto_gain_change(float peak_db);
// gain_db plus change, kept within the tuner's 0 to 50 dB.
float radio_apply_gain_change(float gain_db, float change);

// Replay pacing. The replay clock (iq_file_time_offset) is the moment up to which the file has
// been read: each pass takes in what the clock says is due since then, all of it, so a pass that
// comes late (a busy machine, a long block of work) catches up in one go.
//
// The bytes of the file due at time now with the clock at clock, at sample_rate samples per
// second of 2 bytes: at most one second of samples, so that after a long stall a pass does not
// take in a whole file at once (the rest stays due for the passes after it); 0 when none is due.
int64_t radio_replay_bytes_due(double now, double clock, int32_t sample_rate);
// One replay pass at time now, without the thread's 10 ms sleep: reads what radio_replay_bytes_due
// gives from option_iq_file, in blocks of at most 64 KiB, and takes each in as the thread does,
// moving the clock on by what was read. At the file's end the pass stops and the next pass starts
// the file over. Returns the bytes read. Needs what radio_ingest_received needs; call only where
// the radio thread is not running.
int64_t radio_replay_pass(double now, const struct radio_input& current_input);

// Feeding bytes without the thread (benchmarks and fuzzing drive the intake with these; the
// thread itself uses them too). Call only where the radio thread is not running.
//
// A new byte stream: its 12-byte header comes first, no byte is carried over, and the received
// count starts again at 0.
void radio_ingest_new_stream();
// Takes count bytes as they came from rtl_tcp, in as many blocks as they fill: header bytes are
// collected and printed once complete, I/Q pairs are kept aligned across calls, and the samples
// are recorded, written to the IQ history, levelled for the main waterfall and turned into rows
// (radio_waterfall_initialize must have run). Needs radio_initialize's records.
void radio_ingest_received(const uint8_t* bytes, int32_t count, const struct radio_input& current_input);
// Frees the samples waiting for the next main waterfall row and closes the replay file, so that a
// later replay starts at the file's first byte.
void radio_ingest_release();
