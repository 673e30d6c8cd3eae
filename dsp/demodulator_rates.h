// Which sample rates the demodulation chain can serve, for the chain itself and for the option
// parser that refuses the others. Header only, so the parser needs no signal-processing library.
//
// The chain brings the sample rate down to its working rate in a cascade of decimating FIR stages,
// at most six each of ÷2, ÷3 and ÷5. So the ratio of the sample rate to the working rate must be a
// whole number 2^a · 3^b · 5^c with a, b and c from 0 to 6.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "radio/radio.h"

constexpr int32_t RD_AUDIO_RATE = 48000;         // audio rate, and working rate of every mode but broadcast FM
constexpr int32_t RD_BROADCAST_FM_RATE = 192000; // working rate of broadcast FM (MODE_FM200)
constexpr int RD_MAX_STAGES_PER_FACTOR = 6;      // cascade stages of each factor 2, 3 and 5

// The rate at which the chain demodulates mode: 192000 for broadcast FM, 48000 for every other mode.
constexpr int32_t rd_working_rate(int32_t mode)
{
    return mode == MODE_FM200 ? RD_BROADCAST_FM_RATE : RD_AUDIO_RATE;
}

// The rate at which broadcast FM is discriminated: 192000 times the smallest of 2, 3 and 5 that
// divides sample_rate / 192000 (384, 576 or 960 kHz), or 192000 itself when the samples come at
// that rate. The ±75 kHz deviation and the 53 kHz multiplex spread a station over about ±128 kHz
// (Carson), which a 192 kHz complex band trims; the stereo subcarrier's outer sidebands suffer
// most, and left leaks into right. The multiplex is brought down to the working rate after the
// discriminator.
constexpr int32_t rd_broadcast_discriminator_rate(int64_t sample_rate)
{
    for (int32_t factor : {2, 3, 5})
        if (sample_rate % (int64_t{RD_BROADCAST_FM_RATE} * factor) == 0) return RD_BROADCAST_FM_RATE * factor;
    return RD_BROADCAST_FM_RATE;
}

// True when the cascade can bring sample_rate down to working_rate.
constexpr bool rd_cascade_can_decimate(int64_t sample_rate, int64_t working_rate)
{
    if (sample_rate < working_rate || sample_rate % working_rate != 0) return false;
    int64_t decimation = sample_rate / working_rate;
    for (int64_t factor : {2, 3, 5}) {
        for (int stage = 0; stage < RD_MAX_STAGES_PER_FACTOR && decimation % factor == 0; stage++) decimation /= factor;
    }
    return decimation == 1;
}

// True when the chain can demodulate mode at sample_rate.
constexpr bool rd_rate_supported(int64_t sample_rate, int32_t mode)
{
    return rd_cascade_can_decimate(sample_rate, rd_working_rate(mode));
}
