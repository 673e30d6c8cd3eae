// The simulated tuner: turns the scene into unsigned 8-bit I/Q samples as a USB stick would deliver
// them for the frequency, sample rate and gain last commanded.
//
// Samples are made in fixed blocks of SYNTH_BLOCK, so the bytes depend only on the seed and on the
// block at which each command took effect, never on how the caller reads or sends them. Every
// oscillator is a 32-bit phase accumulator over one cosine table; noise comes from a seeded
// splitmix64 generator through a table of the normal distribution. No per-sample libm calls.
#pragma once

#include <cstdint>

#include "tools/rtl_tcp_sim/scene.h"

constexpr int SYNTH_BLOCK = 1024; // samples per block (2048 bytes)

// What the client has commanded, in the units of the wire protocol.
struct synth_settings {
    uint32_t center_frequency = 132000000; // Hz the tuner is told to tune to
    uint32_t sample_rate = 2048000;        // samples per second
    int agc_disable = 0;                   // 1 = manual gain, 0 = the tuner's own gain control
    int gain_tenths_db = 0;                // overall manual gain
    int stage_gain_tenths_db[16] = {};     // per-stage manual gains
    int stage_gains_active = 0;            // 1 when a per-stage gain came after the overall gain
};

// Starts a new stream: stream time 0, the noise generator seeded, every oscillator at phase 0.
void synth_start(const scene& s, uint64_t seed);
// Renders the next SYNTH_BLOCK samples (2 * SYNTH_BLOCK bytes, I first) into out.
void synth_render(const synth_settings& settings, uint8_t* out);
// Advances the stream by whole blocks without rendering them (samples a slow client never gets).
void synth_skip(const synth_settings& settings, int blocks);
// The manual or automatic gain in effect, in dB.
double synth_gain_db(const synth_settings& settings);
