// The demodulation chain's working state and the pieces the chain is built from (chain files only;
// everything here belongs to the sound callback thread).
//
// Ping-pong rule: every stage reads iq_flip (or audio_flip), writes the partner buffer, and then
// the two pointers are swapped, so that after each stage the current data is again in iq_flip /
// audio_flip.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>

#include "dsp/fir_filter.h"
#include "radio/radio.h"

// The chain's working record, one instance, zero at start.
struct rd_buffer {
    int allocated_count;          // the largest audio frame count the buffers are sized for
    uint8_t* raw_data;            // raw IQ bytes of one call: 2 × allocated_count × R, R = sample rate / 48000
    std::complex<float>* iq_flip; // baseband, current data: allocated_count × R samples
    std::complex<float>* iq_flop; // baseband, the partner a stage writes
    float* audio_flip;            // audio, current data: 8 × allocated_count (FM200 makes the 192 kHz
                                  // multiplex and its gains first, and ends with left then right)
    float* audio_flop;            // audio, the partner a stage writes
    float strength_peak;          // envelope with fast attack and slow release (full scale about 1)
    float strength_slow;          // envelope averaged over 0.1 s
    float strength_fast;          // envelope averaged over 10 ms
    float offset;                 // measured carrier offset in Hz; NaN when not measured
    float squelch;                // squelch gate, about 0 (closed) to 1 (open)
};

extern rd_buffer rd;

// The delay lines of every filter of the chain (the variable has the name of its type, as the
// radio records do: write `struct fir_filter_state` for the type where this header is included).
// The stereo decoder of FM200 keeps its own.
//   [0][0 … 5]  the ÷2 stages of the cascade, in order     [3][5]  channel filter of AM, FM12, FM25
//   [1][0 … 5]  the ÷3 stages                               [4][0]  audio filter (FM200: left)
//   [2][0 … 5]  the ÷5 stages                               [4][1]  FM200 audio filter, right
//   [3][0]      FM200 channel filter                        [3][1]  FM200 multiplex to 192 kHz
//   [3][2]      FM200 signal recording to 192 kHz
//   [3][4]      USB/LSB sideband filter
extern struct fir_filter_state fir_filter_state[5][6];

// Smoothing factors of the level tracker for the current working rate (0.1 ms, 10 ms, 0.1 s).
extern float f_peak;
extern float f_fast;
extern float f_slow;

inline void rd_swap_iq()
{
    std::complex<float>* current = rd.iq_flop;
    rd.iq_flop = rd.iq_flip;
    rd.iq_flip = current;
}

inline void rd_swap_audio()
{
    float* current = rd.audio_flop;
    rd.audio_flop = rd.audio_flip;
    rd.audio_flip = current;
}

// |s|. std::abs calls hypotf, which guards against overflow that baseband values never reach and
// costs several times as much as the square root.
inline float rd_magnitude(std::complex<float> s)
{
    return std::sqrt(s.real() * s.real() + s.imag() * s.imag());
}

// Radians per sample from *previous to s, m being |s|; s, normalised, becomes *previous. The angle
// of s / previous is taken from the product with the conjugate, which has the same angle: after a
// sample of exactly 0 (a silent history) previous is 0, and the division would give NaN.
inline float rd_phase_step(std::complex<float>* previous, std::complex<float> s, float m)
{
    const std::complex<float> change = s * std::conj(*previous);
    *previous = s / (m + 0.000001f);
    return std::atan2(change.imag(), change.real());
}

// The AM audio runs this many samples (5 ms at 48 kHz) behind its level detector.
constexpr int RD_AM_LOOKAHEAD = 240;

// [SECTION] Input stage and cascade (demodulator_input.cpp)

constexpr int32_t RD_CASCADE_BROADCAST = -1; // filter_index of rd_decimate for broadcast FM

// Turns the iq_sample_count byte pairs of raw_data into complex samples in iq_flip with their DC
// removed, mixed so that a signal at +offset_frequency Hz lands at 0 Hz.
void rd_mix_to_baseband(int iq_sample_count, double offset_frequency, int32_t sample_rate);
// Decimates iq_flip from sample_rate to working_rate through the cascade; the last stage's table
// follows filter_index, or with RD_CASCADE_BROADCAST is flat across a broadcast FM station (for
// a working rate of 384 or 576 kHz). Returns the sample count after the cascade. The rate pair must be
// supported (rd_rate_supported); otherwise fatal "assert(decimation == 1) failed". *delay_seconds
// is set to the cascade's delay: the group delays of its linear-phase stages added up.
int rd_decimate(int iq_sample_count, int32_t sample_rate, int32_t working_rate, int32_t filter_index,
                double* delay_seconds);

// [SECTION] Levels and carrier offset (demodulator_levels.cpp)

// Sets f_peak, f_fast and f_slow for the working rate.
void rd_set_level_constants(int32_t working_rate);
// Runs the carrier offset meter over sample_count samples of iq_flip at the working rate and sets
// rd.offset to the mean frequency over the last 24000 samples (those not yet measured, at the start
// and after a restart, count as 0).
void rd_measure_carrier_offset(int sample_count, int32_t working_rate);
// Zeroes the carrier offset meter's window and has it pass over the next skip samples: what it
// measured belonged to a band the samples no longer come from, and the filters still let out a
// blend of the two for a moment.
void rd_restart_carrier_offset(int skip);

// [SECTION] Demodulators: read iq_flip at the working rate, write 48 kHz audio to audio_flip
// (FM200: audio_sample_count samples of left, then as many of right)

void rd_demodulate_ssb(int iq_sample_count, int audio_sample_count, const struct radio_input* snapshot);
void rd_demodulate_am(int iq_sample_count, int audio_sample_count, const struct radio_input* snapshot);
void rd_demodulate_fm(int iq_sample_count, int audio_sample_count, const struct radio_input* snapshot);
// The index of the fir_filter_fm_200_channel and fir_filter_fm_200_down tables for a discriminator
// rate of factor × 192 kHz (2, 3 or 5).
inline int rd_broadcast_table(int factor)
{
    return factor == 2 ? 0 : factor == 3 ? 1 : 2;
}
// Broadcast FM reads iq_flip at its discriminator rate (rd_broadcast_discriminator_rate) and
// returns the delay in seconds of its filters before the stereo decoder.
double rd_broadcast_fm(int iq_sample_count, int audio_sample_count, const struct radio_input* snapshot);

// True when the latest rd_get_iq_data that copied did not start where the one before it ended:
// the playback position was moved (a click in time) or overtaken by the writer in between. False
// for the first read after the start.
bool rd_read_jumped();
// The history position (radio/history_timeline.h) of the first byte the latest rd_get_iq_data
// that copied took.
int64_t rd_read_position();

// [SECTION] Fade at a break (demodulator_fade.cpp)

// Delays the audio of audio_flip (channels 1, or 2: left then right) by 5 ms (240 frames) in
// place. With break_at ≥ 0 (frames from the start of this audio; later than its end, in a later
// call), the 5 ms before that frame fade out (raised cosine) and the 5 ms from it fade in, so that
// what went before and what comes after never meet in a step. -1: no break. Mono audio continues
// the held left channel.
void rd_fade_audio(int audio_sample_count, int channels, int break_at);

// [SECTION] Starting values of the values each file keeps between calls (for rd_terminate)

void rd_input_reset();  // DC estimates, mixer oscillator, and where the latest read ended
void rd_levels_reset(); // carrier offset meter
void rd_ssb_reset();    // SSB oscillator
void rd_fade_reset();   // the held frames of the output and its fade
void rd_am_reset();     // AM carrier estimate, level detector and its fade
void rd_fm_reset();     // discriminators, their DC trackers, the stereo decoder and the RDS decoder
