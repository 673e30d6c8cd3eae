// The USB, LSB and AM demodulators: 48 kHz baseband in iq_flip, tuned signal at 0 Hz, one audio
// sample per baseband sample into audio_flip, each with its own automatic gain.
//
// [SECTION] SSB
// [SECTION] AM

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/demodulator.h"
#include "dsp/demodulator_rates.h"
#include "dsp/demodulator_state.h"
#include "foundation/easy.h"

// [SECTION] SSB

namespace {

// The centre of each filter index's audio passband; with the 300 Hz margin of the sideband
// filters the passbands are 300–2700, 300–4700, 300–14700 and 300–23700 Hz.
constexpr float ssb_shift[4] = {1500, 2500, 7500, 12000};

std::complex<float> ssb_phase = {1.0f, 0.0f}; // oscillator at +shift Hz, kept from call to call

// Runs the oscillator from phase over the n samples: USB (down) multiplies by its conjugate,
// LSB (up) by itself; inverse reverses the direction. Returns the oscillator value reached.
std::complex<float> ssb_mix(std::complex<float>* samples, int n, std::complex<float> phase,
                            std::complex<float> increment, bool down)
{
    for (int i = 0; i < n; i++) {
        samples[i] *= down ? std::conj(phase) : phase;
        phase *= increment;
        const double magnitude = std::sqrt(static_cast<double>(phase.real()) * phase.real() +
                                           static_cast<double>(phase.imag()) * phase.imag());
        phase = std::complex<float>(static_cast<float>(phase.real() / magnitude),
                                    static_cast<float>(phase.imag() / magnitude));
    }
    return phase;
}

} // namespace

// The wanted sideband is shifted to lie around 0 Hz, cut out by a symmetric low-pass, and shifted
// back with exactly the same oscillator values; the real part of what remains is the audio.
void rd_demodulate_ssb(int iq_sample_count, int audio_sample_count, const struct radio_input* snapshot)
{
    easy_assert(iq_sample_count == audio_sample_count);
    const int n = iq_sample_count;
    const float theta = ssb_shift[snapshot->filter_index] * (2 * std::numbers::pi_v<float> / RD_AUDIO_RATE);
    const std::complex<float> increment(std::cos(theta), std::sin(theta));
    const bool usb = snapshot->demodulator_mode == MODE_USB;
    const std::complex<float> saved = ssb_phase;
    ssb_mix(rd.iq_flip, n, saved, increment, usb);
    fir_filter_complex(rd.iq_flop, rd.iq_flip, n, 1, &fir_filter_ssb[snapshot->filter_index], &fir_filter_state[3][4]);
    rd_swap_iq();
    ssb_phase = ssb_mix(rd.iq_flip, n, saved, increment, !usb);
    for (int i = 0; i < n; i++) {
        const std::complex<float> s = rd.iq_flip[i];
        rd_strength_and_squelch(rd_magnitude(s), snapshot);
        // Twice the peak envelope: a steady tone comes out at about ±0.5. The floor keeps band
        // noise below static_v from being lifted to full loudness.
        const float scale = std::fmax(2 * rd.strength_peak, snapshot->static_v);
        rd.audio_flip[i] = s.real() / scale * rd.squelch;
    }
}

void rd_ssb_reset()
{
    ssb_phase = {1.0f, 0.0f};
}

// [SECTION] AM

namespace {

// The AM stage works at 48 kHz; its lengths are counted in samples of that rate.
constexpr int AM_SETTLE = 480;     // 10 ms the carrier estimate follows the 1 ms average after a jump
constexpr int AM_DUCK_FALL = 24;   // 0.5 ms to silence when the level jumps
constexpr int AM_DUCK_RISE = 240;  // 5 ms raised-cosine return once the estimate has settled
constexpr float AM_JUMP_RATIO = 3; // a 1 ms average this far above or below the carrier is a jump

// Between key-ups the carrier estimate sits at the noise level, so a carrier that appears would
// be divided by a tiny estimate and subtracted from a lagging one: milliseconds at full scale.
// At a key-down the lagging estimate leaves a step of the whole carrier. So a jump of the 1 ms
// average against the estimate silences the (delayed) audio before the jump reaches it, lets the
// estimate follow the 1 ms average until it has settled, and then fades the audio back in. A
// steady station never trips it: even full modulation at 300 Hz keeps the 1 ms average within
// a factor of 1.5 of the carrier.
struct am_stage {
    float delay[RD_AM_LOOKAHEAD]; // the latest envelopes, the audio's input
    int index;                    // next slot of delay
    float average;                // envelope averaged over 1 ms
    float carrier;                // the carrier estimate: 10 ms average, 1 ms while settling (held
                                  // while the audio fades out)
    int settling;                 // samples of settling left
    int duck_phase;               // 0 silent … AM_DUCK_RISE fully open
};

am_stage am = {};

const float f_am_average = 1.0f - std::exp(-1.0f / 48.0f); // 1 ms at 48 kHz

// The gain of the fade at phase: raised cosine from 0 to 1 over AM_DUCK_RISE.
float duck_gain(int phase)
{
    return 0.5f - 0.5f * std::cos(static_cast<float>(phase) * (3.14159265f / AM_DUCK_RISE));
}

} // namespace

// The envelope less its carrier estimate is the audio; dividing by that estimate makes 100 %
// modulation about ±1 whatever the signal strength, up to the gain 1 / static_v.
void rd_demodulate_am(int iq_sample_count, int audio_sample_count, const struct radio_input* snapshot)
{
    easy_assert(iq_sample_count == audio_sample_count);
    for (int i = 0; i < iq_sample_count; i++) {
        const float m = rd_magnitude(rd.iq_flip[i]);
        rd_strength_and_squelch(m, snapshot);
        am.average += f_am_average * (m - am.average);
        if (am.average > AM_JUMP_RATIO * am.carrier || am.average * AM_JUMP_RATIO < am.carrier) am.settling = AM_SETTLE;
        const float delayed = am.delay[am.index];
        am.delay[am.index] = m;
        if (++am.index == RD_AM_LOOKAHEAD) am.index = 0;
        if (am.settling > 0) {
            am.settling--;
            // The audio still heard through the fade is the delayed one, from before the jump: it
            // keeps the estimate it had until the fade has reached silence.
            if (am.duck_phase == 0) am.carrier = am.average;
            // Down to silence within AM_DUCK_FALL samples, from wherever the fade stood.
            am.duck_phase = std::max(0, am.duck_phase - AM_DUCK_RISE / AM_DUCK_FALL);
        } else {
            // Averaged from the audio's own (delayed) envelope: a jump the detector has not yet
            // seen through must not move the level of the audio that precedes it.
            am.carrier += f_fast * (delayed - am.carrier);
            if (am.duck_phase < AM_DUCK_RISE) am.duck_phase++;
        }
        const float scale = std::fmax(am.carrier, snapshot->static_v);
        rd.audio_flip[i] = (delayed - am.carrier) / scale * rd.squelch * duck_gain(am.duck_phase);
    }
}

void rd_am_reset()
{
    am = {};
}
