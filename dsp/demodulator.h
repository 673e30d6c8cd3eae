// The demodulation chain: IQ history in, 48 kHz audio out.
//
// The sound callback asks for a number of stereo frames; the chain takes exactly the matching
// number of IQ samples from the history at the playback position (sample rate / 48000 per frame),
// moves the tuned signal to 0 Hz, decimates it in a cascade of FIR stages, demodulates it by mode
// (demodulation_mode, app/option.h), measures the signal levels and the carrier
// offset, applies squelch, volume and mute, and feeds the two small waterfalls.
//
// Thread: everything here runs on the sound callback thread, except rd_terminate (main thread,
// after the sound stream and the radio thread have stopped). The chain takes radio_input_mutex,
// radio_state_mutex, iq_buffer_mutex, signal_fft_buffer_mutex, radio_output_mutex and
// audio_fft_buffer_mutex one at a time, never nested, each only for a copy.
// Memory: buffers grow on the first call with a larger frame count and never shrink; after that
// a call allocates nothing, except that a filter delay line is rebuilt once when a change of mode
// or filter index runs it with a table of another length. The small-waterfall feeds keep the 2 MiB
// block each takes on its first use (easy_buffer_keep); while the radio thread does not drain them,
// the oldest queued bytes make way for the new ones (in multiples of 4096 bytes), so the feeds
// never grow. radio_terminate releases them.
#pragma once

#include <cstdint>

#include "radio/radio.h"

// Writes 2 × audio_sample_count floats to audio_output_buffer, left and right interleaved,
// unclamped: broadcast FM in stereo as the pilot and the stereo_enable setting allow (de-emphasised
// by deemphasis_us), every other mode with left and right alike.
// The audio runs 5 ms behind the demodulators so that a break in it (a jump of the playback
// position, a retune, a change of mode or filter, silence beginning or ending) fades out and in
// over 5 ms instead of stepping. A playback position moved to the write position ("now") starts
// far enough behind the writer that the reads after it do not run dry.
// The tuned frequency (demodulator_frequency, at the antenna) is found in the band the bytes read
// were received with, as the history's tuning timeline records it (radio/history_timeline.h);
// without a timeline, at radio_state.offset_frequency.
// Silence (and nothing taken from the history) when the demodulator is off, paused, or the
// playback position has read up to less than one call's worth of samples behind the write
// position. Silence with the history consumed when the tuned frequency lies outside that band,
// when any byte read was received while the tuner settled after a retune or holds nothing
// received, or when the mode cannot be served at the sample rate (broadcast FM needs a multiple
// of 192000).
// Broadcast FM also feeds its multiplex to the RDS decoder (dsp/rds.h), which forgets what it
// received whenever the mode, the frequency, the centre frequency (the offset in the band) changes
// or a read does not go on where the one before ended (the playback position was moved).
// Fatal "No signal filter for selected demodulation mode." for a mode outside 0 … 5.
void radio_demodulate(float* audio_output_buffer, int audio_sample_count);

// The level and squelch tracker, run by every demodulator once per baseband sample with its
// magnitude: updates the peak, 10 ms and 0.1 s envelopes and moves the squelch gate towards 1
// while the 10 ms envelope is at or above the snapshot's squelch_v, towards 0 otherwise.
void rd_strength_and_squelch(float magnitude, const struct radio_input* snapshot);

// Copies bytes_wanted bytes from the IQ history at the playback position into destination and
// advances the position, wrapping at the end of the ring. A position that was moved to the write
// position ("now") is first set back behind the writer by bytes_wanted, one read of the radio
// thread and 10 ms of samples (at most the ring less one pair); one that got there by reading
// stays. Returns 1, or 0 without copying or moving anything when fewer bytes than bytes_wanted
// lie between the playback and the write position.
// Takes iq_buffer_mutex. Fatal "assert(…) failed" when the playback offset is odd or outside the ring.
int rd_get_iq_data(uint8_t* destination, uint64_t bytes_wanted);

// Frees the chain's work buffers and the delay lines of all its filter states, and returns every
// value the chain keeps between calls (envelopes, squelch, DC estimates, oscillators, carrier
// offset window) to its starting value. Called after radio_terminate, once the sound stream and
// the radio thread have stopped.
void rd_terminate();
