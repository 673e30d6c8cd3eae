// The broadcast FM stereo decoder and de-emphasis.
//
// [SECTION] Constants
// [SECTION] State
// [SECTION] Pilot loop and blend
// [SECTION] Decoder

#include "dsp/fm_stereo.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "dsp/fir_filter.h"
#include "foundation/easy.h"

namespace {

// [SECTION] Constants

constexpr double RATE = FM_STEREO_RATE;
constexpr double PILOT_HZ = 19000;
constexpr double PI = std::numbers::pi;

// The pilot's path has a band-pass of 1 kHz around 19 kHz in front of the loop (a two-pole
// resonator, unity gain and no phase shift at its centre), so that the audio below 15 kHz and the
// L−R sidebands above 23 kHz, at least 4 kHz away, reach the loop's mixers 12 dB weaker.
constexpr double BAND_Q = 19;
// The mixers' products are smoothed by one-pole low-passes at 150 Hz: the phase error for the
// loop after one, the noise reading after two, which takes audio 4 kHz away down a further 57 dB.
constexpr double MIXER_CUTOFF_HZ = 150;
// Loop: second order, natural frequency 15 Hz, damping 0.7. It settles in about 0.1 s and holds
// a pilot that is a few hertz off (a sample clock some 100 ppm off moves it by 2 Hz).
constexpr double LOOP_HZ = 15;
constexpr double LOOP_DAMPING = 0.7;
// The loop does not wander further than this from 19 kHz while there is no pilot to follow.
constexpr double LOOP_RANGE_HZ = 50;
// The error is divided by the measured pilot amplitude, so the loop keeps its speed for weak
// pilots; below this amplitude it is divided by this instead.
constexpr float PILOT_FLOOR = 0.02f;
// Pilot amplitude and noise readings average over 50 ms.
constexpr double READING_SECONDS = 0.05;
// The blend follows its target with a time constant of 0.2 s: a change of stereo to mono, however
// sudden its cause, is a fade, never a click.
constexpr double BLEND_SECONDS = 0.2;
// Blend from the pilot: none below 2 % of full deviation, full from 5 % (stations send 8 to 10 %).
constexpr float PILOT_NONE = 0.02f;
constexpr float PILOT_FULL = 0.05f;
// Blend from the ratio of the pilot's power to the noise beside it (two-pole 150 Hz bandwidth):
// mono at 20 dB and below, full stereo from 40 dB. L−R lies where the FM noise is strongest; at
// 40 dB a full-deviation tone in one channel stays about 36 dB above the stereo noise.
constexpr float NOISE_MONO_DB = 20;
constexpr float NOISE_STEREO_DB = 40;

// One-pole smoothing factor for a time constant of seconds at the multiplex rate.
double one_pole(double seconds)
{
    return 1 - std::exp(-1 / (seconds * RATE));
}

struct resonator {
    float b0, a1, a2; // y = b0·(x − x2) − a1·y1 − a2·y2 (normalised by a0)
};

// A band-pass with peak gain 1 at PILOT_HZ and the bandwidth PILOT_HZ / BAND_Q.
resonator pilot_band()
{
    const double w0 = 2 * PI * PILOT_HZ / RATE;
    const double alpha = std::sin(w0) / (2 * BAND_Q);
    const double a0 = 1 + alpha;
    return {static_cast<float>(alpha / a0), static_cast<float>(-2 * std::cos(w0) / a0),
            static_cast<float>((1 - alpha) / a0)};
}

// [SECTION] State

struct stereo_state {
    std::complex<double> phasor; // exp(jθ): the loop's idea of the pilot phase, pilot ≈ A·sin θ
    double frequency;            // the loop's frequency, radians per sample
    float x1, x2, y1, y2;        // the pilot band-pass's last inputs and outputs
    float error;                 // A·sin(pilot phase − θ): mixer product after one low-pass
    float error2;                // the same after a second low-pass, for the noise reading
    float in_phase;              // A·cos(pilot phase − θ): the pilot amplitude when locked
    float pilot;                 // in_phase averaged
    float noise;                 // error2² averaged
    float blend;                 // the share of L−R heard
    float sum_deemphasis;        // the de-emphasis filters' outputs, S and D
    float difference_deemphasis;
};

constexpr double NOMINAL = 2 * PI * PILOT_HZ / RATE;
constexpr stereo_state stereo_start = {{1.0, 0.0}, NOMINAL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
stereo_state state = stereo_start;

// Work buffers: S and D at 192 kHz and at 96 kHz.
struct work_buffers {
    int allocated; // multiplex samples the buffers are sized for
    float* sum;
    float* difference;
    float* sum_half;
    float* difference_half;
};
work_buffers work = {};
fir_filter_state filters[4]; // S and D at 192 kHz, S and D at 96 kHz

void size_work(int count)
{
    if (work.allocated >= count) return;
    const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(float));
    easy_memory_allocate(&work.sum, bytes);
    easy_memory_allocate(&work.difference, bytes);
    easy_memory_allocate(&work.sum_half, bytes / 2);
    easy_memory_allocate(&work.difference_half, bytes / 2);
    work.allocated = count;
}

// [SECTION] Pilot loop and blend

float ramp(float value, float none, float full)
{
    return std::clamp((value - none) / (full - none), 0.0f, 1.0f);
}

// The blend the readings call for: the lesser of what the pilot level and the noise allow.
float blend_target(const fm_stereo_settings& settings)
{
    if (!settings.stereo_enable) return 0;
    const float pilot_share = ramp(state.pilot, PILOT_NONE, PILOT_FULL);
    const float ratio_db = 10 * std::log10((state.pilot * state.pilot + 1e-20f) / (state.noise + 1e-20f));
    return std::min(pilot_share, ramp(ratio_db, NOISE_MONO_DB, NOISE_STEREO_DB));
}

} // namespace

// [SECTION] Decoder

void fm_stereo_decode(const float* multiplex, const float* gain, int count, float* left, float* right,
                      const fm_stereo_settings* settings)
{
    easy_assert(count >= 0 && count % 4 == 0);
    size_work(count);

    static const resonator band = pilot_band();
    const float mixer = static_cast<float>(one_pole(1 / (2 * PI * MIXER_CUTOFF_HZ)));
    const float reading = static_cast<float>(one_pole(READING_SECONDS));
    const float blend_step = static_cast<float>(one_pole(BLEND_SECONDS));
    const double natural = 2 * PI * LOOP_HZ / RATE;
    const double proportional = 2 * LOOP_DAMPING * natural;
    const double integral = natural * natural;
    const double range = 2 * PI * LOOP_RANGE_HZ / RATE;
    const std::complex<double> nominal_turn = std::polar(1.0, NOMINAL);
    // The loop's gain and the blend's target hold for one call (a few milliseconds).
    const double normalise = 1.0 / std::max(state.pilot, PILOT_FLOOR);
    const float target = blend_target(*settings);
    const float deemphasis =
        settings->deemphasis_seconds > 0 ? static_cast<float>(one_pole(settings->deemphasis_seconds)) : 1.0f;

    stereo_state s = state;
    for (int n = 0; n < count; n++) {
        const float x = multiplex[n];
        const float sine = static_cast<float>(s.phasor.imag());
        const float cosine = static_cast<float>(s.phasor.real());

        // Pilot: band-pass, mix down with the loop's cosine and sine.
        const float banded = band.b0 * (x - s.x2) - band.a1 * s.y1 - band.a2 * s.y2;
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = banded;
        s.error += mixer * (2 * banded * cosine - s.error);
        s.in_phase += mixer * (2 * banded * sine - s.in_phase);
        s.error2 += mixer * (s.error - s.error2);
        s.pilot += reading * (s.in_phase - s.pilot);
        s.noise += reading * (s.error2 * s.error2 - s.noise);

        // Loop: a proportional and an integral path steer the phasor. The turn beyond the nominal
        // 19 kHz is a few thousandths of a radian at most, so exp(jδ) ≈ 1 + jδ, and the phasor is
        // pulled back onto the unit circle by the first-order correction (3 − |p|²) / 2.
        const double error = s.error * normalise;
        s.frequency = std::clamp(s.frequency + integral * error, NOMINAL - range, NOMINAL + range);
        const double beyond = s.frequency - NOMINAL + proportional * error;
        s.phasor *= nominal_turn * std::complex<double>(1.0, beyond);
        s.phasor *= (3 - std::norm(s.phasor)) * 0.5;

        // Audio: S is the multiplex itself, D the multiplex times 2·sin 2θ; both are low-passed
        // below. The blend scales D here, the de-emphasis then treats S and D alike.
        s.blend += blend_step * (target - s.blend);
        const float g = gain ? gain[n] : 1.0f;
        const float sum = x * g;
        const float difference = sum * (4 * sine * cosine) * s.blend;
        s.sum_deemphasis += deemphasis * (sum - s.sum_deemphasis);
        s.difference_deemphasis += deemphasis * (difference - s.difference_deemphasis);
        work.sum[n] = s.sum_deemphasis;
        work.difference[n] = s.difference_deemphasis;
    }
    // A fade to mono ends at exactly mono: a hundredth of a percent of L−R is inaudible, and from
    // here on left and right are the same samples.
    if (target == 0 && s.blend < 1e-4f) s.blend = 0;
    state = s;

    fir_filter_real(work.sum_half, work.sum, count, 2, &fir_filter_fm_200a, &filters[0]);
    fir_filter_real(work.difference_half, work.difference, count, 2, &fir_filter_fm_200a, &filters[1]);
    fir_filter_real(left, work.sum_half, count / 2, 2, &fir_filter_fm_200b, &filters[2]);
    fir_filter_real(right, work.difference_half, count / 2, 2, &fir_filter_fm_200b, &filters[3]);
    for (int n = 0; n < count / 4; n++) {
        const float sum = left[n];
        const float difference = right[n];
        left[n] = sum + difference;
        right[n] = sum - difference;
    }
}

float fm_stereo_blend()
{
    return state.blend;
}

float fm_stereo_pilot()
{
    return state.pilot;
}

void fm_stereo_reset()
{
    state = stereo_start;
    easy_memory_allocate(&work.sum, 0);
    easy_memory_allocate(&work.difference, 0);
    easy_memory_allocate(&work.sum_half, 0);
    easy_memory_allocate(&work.difference_half, 0);
    work = {};
    for (fir_filter_state& filter : filters) fir_filter_state_free(&filter);
}
