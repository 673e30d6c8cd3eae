// Broadcast FM audio: the stereo decoder and the de-emphasis, from the 192 kHz multiplex (the
// discriminator's output) to left and right at 48 kHz.
//
// The multiplex carries L+R from 0 to 15 kHz, a 19 kHz pilot, and L−R as a double-sideband
// signal with suppressed carrier on 38 kHz, the pilot's second harmonic:
//   m(t) = a·(L+R)/2 + a·(L−R)/2·sin(2ωt) + p·sin(ωt),   ω = 2π·19000, a + p ≤ 1 (full deviation).
// A phase-locked loop follows the pilot; sin(2θ) of its phase θ brings L−R back to 0 Hz. The
// loop also measures the pilot's amplitude and the noise beside it, and from these the share of
// L−R that is heard (the blend) moves smoothly between 1 (full stereo) and 0 (mono): down as the
// pilot weakens or the noise around 19 kHz rises, to 0 when there is no pilot or stereo is off.
// Left = S + blend·D and right = S − blend·D, where S and D are the recovered a·(L+R)/2 and
// a·(L−R)/2: a mono station (no pilot, or L = R) plays identical left and right.
// De-emphasis is the one-pole low-pass 1 / (1 + jωτ) of the broadcast standard (τ = 50 µs in most
// of the world, 75 µs in the Americas and Korea), applied to both channels.
//
// Thread: one instance, the module's own state; used by one thread at a time (the sound callback).
// Memory: the work buffers grow on a call with more samples than ever before and never shrink;
// afterwards a call allocates nothing.
#pragma once

constexpr int FM_STEREO_RATE = 192000; // rate of the multiplex; the audio comes out at a quarter of it

// What one call does with the audio.
struct fm_stereo_settings {
    float deemphasis_seconds; // τ of the de-emphasis: 50e-6, 75e-6, or 0 for none
    int stereo_enable;        // 0: mono whatever the pilot (the blend goes to 0 smoothly)
};

// Decodes count samples of the multiplex at 192 kHz (full deviation = ±1) into count / 4 samples
// of left and right at 48 kHz. gain, when not null, holds count factors that multiply the
// multiplex's audio sample by sample (the demodulator's squelch and gain floor); the pilot is
// followed on the multiplex itself, so they do not move the blend. left and right must not overlap
// each other, multiplex or gain. Fatal "assert(…) failed" when count is negative or not a multiple of 4.
void fm_stereo_decode(const float* multiplex, const float* gain, int count, float* left, float* right,
                      const fm_stereo_settings* settings);

// The share of L−R heard at the end of the last call: 0 mono … 1 full stereo.
float fm_stereo_blend();
// The pilot amplitude measured by the loop, in units of full deviation (about 0.09 on air).
float fm_stereo_pilot();

// Returns the decoder to its starting state (loop at 19 kHz, mono, filters empty) and frees its
// buffers and filter delay lines.
void fm_stereo_reset();
