// Signal levels, the squelch gate and the carrier offset meter of the demodulation chain.
//
// [SECTION] Level and squelch tracker
// [SECTION] Carrier offset meter

#include <cmath>
#include <numbers>

#include "dsp/demodulator.h"
#include "dsp/demodulator_state.h"

float f_peak;
float f_fast;
float f_slow;

// [SECTION] Level and squelch tracker

void rd_set_level_constants(int32_t working_rate)
{
    const float rate = static_cast<float>(working_rate);
    f_slow = 1.0f - std::exp(-1.0f / (0.1f * rate));
    f_fast = 1.0f - std::exp(-1.0f / (0.01f * rate));
    f_peak = 1.0f - std::exp(-1.0f / (0.0001f * rate));
}

void rd_strength_and_squelch(float magnitude, const struct radio_input* snapshot)
{
    // The peak rises with the 0.1 ms factor and falls with the 0.1 s one: whichever is larger.
    const float rising = (1 - f_peak) * rd.strength_peak + f_peak * magnitude;
    const float falling = (1 - f_slow) * rd.strength_peak + f_slow * magnitude;
    rd.strength_peak = rising > falling ? rising : falling;
    rd.strength_fast = (1 - f_fast) * rd.strength_fast + f_fast * magnitude;
    rd.strength_slow = (1 - f_slow) * rd.strength_slow + f_slow * magnitude;
    // The gate follows the 10 ms envelope's verdict with the same 10 ms time constant, so it
    // opens and closes without clicks.
    rd.squelch = (1 - f_fast) * rd.squelch + (snapshot->squelch_v <= rd.strength_fast ? f_fast : 0.0f);
    rd.squelch = static_cast<float>(rd.squelch + 0.000001);
}

// [SECTION] Carrier offset meter

namespace {

constexpr int WINDOW_SIZE = 24000; // readings averaged: 0.5 s at 48 kHz

struct offset_meter {
    std::complex<float> phase;   // previous baseband sample, normalised
    int32_t window[WINDOW_SIZE]; // the last readings, millihertz
    int64_t sum;                 // sum of window
    int index;                   // next slot of window
    int skip;                    // samples still to pass over after a restart
};

offset_meter meter = {{1.0f, 0.0f}, {}, 0, 0, 0};

} // namespace

// Each reading is the phase step from one sample to the next, in millihertz. Kept as integers, the
// running sum can be updated by subtraction for ever without drifting. The window starts (and
// restarts) as zeros.
void rd_measure_carrier_offset(int sample_count, int32_t working_rate)
{
    const float to_millihertz = static_cast<float>(working_rate) * (1000 / (2 * std::numbers::pi_v<float>));
    for (int n = 0; n < sample_count; n++) {
        const std::complex<float> s = rd.iq_flip[n];
        const float error = rd_phase_step(&meter.phase, s, rd_magnitude(s));
        if (meter.skip > 0) {
            meter.skip--;
            continue;
        }
        const int32_t reading = static_cast<int32_t>(std::lrint(error * to_millihertz));
        meter.sum -= meter.window[meter.index];
        meter.window[meter.index] = reading;
        meter.sum += reading;
        if (++meter.index == WINDOW_SIZE) meter.index = 0;
    }
    rd.offset = static_cast<float>(meter.sum / (WINDOW_SIZE * 1000.0)); // the mean reading, in Hz
}

void rd_restart_carrier_offset(int skip)
{
    meter = {meter.phase, {}, 0, 0, skip};
}

void rd_levels_reset()
{
    meter = {{1.0f, 0.0f}, {}, 0, 0, 0};
}
