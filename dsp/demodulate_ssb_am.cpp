// The USB, LSB and AM demodulators: 48 kHz baseband in iq_flip, tuned signal at 0 Hz, one audio
// sample per baseband sample into audio_flip, each with its own automatic gain.
//
// [SECTION] SSB
// [SECTION] AM

#include <cmath>

#include "dsp/demodulator.h"
#include "dsp/demodulator_state.h"
#include "foundation/easy.h"

// [SECTION] SSB

namespace {

constexpr int32_t MODE_USB = 0;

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
    const float theta = ssb_shift[snapshot->filter_index] * 0.000130899702f; // 2π / 48000
    const std::complex<float> increment(std::cos(theta), std::sin(theta));
    const bool usb = snapshot->demodulator_mode == MODE_USB;
    const std::complex<float> saved = ssb_phase;
    ssb_mix(rd.iq_flip, n, saved, increment, usb);
    fir_filter_complex(rd.iq_flop, rd.iq_flip, n, 1, &fir_filter_ssb[snapshot->filter_index],
                       &fir_filter_state[3][4]);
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

// The envelope less its 10 ms average is the audio; dividing by that average makes 100 %
// modulation about ±1 whatever the signal strength, up to the gain 1 / static_v.
void rd_demodulate_am(int iq_sample_count, int audio_sample_count, const struct radio_input* snapshot)
{
    easy_assert(iq_sample_count == audio_sample_count);
    for (int i = 0; i < iq_sample_count; i++) {
        const float m = rd_magnitude(rd.iq_flip[i]);
        rd_strength_and_squelch(m, snapshot);
        const float scale = std::fmax(rd.strength_fast, snapshot->static_v);
        rd.audio_flip[i] = (m - rd.strength_fast) / scale * rd.squelch;
    }
}
